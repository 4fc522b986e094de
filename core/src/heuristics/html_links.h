#pragma once
// The links of an HTML body with their visible texts, as the link, filler and
// prompt code read them, and the patterns they share.
//
// Pure and thread-safe. Work is linear in the HTML's length: text after the
// last "</a>" holds no link and is never searched, and a body whose opening
// anchor tags pile up without closing ">" is searched only up to the point where
// the matching work would stop being linear (logged as a warning); the regex
// engine's own match limits end any other runaway search the same way.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.h"

namespace bjw {

// One link in document order; neither field is ever empty.
struct HtmlLink {
  std::string text;  // inner HTML, tags as blanks, references decoded, white space collapsed
  std::string href;  // the href value, references decoded, white space collapsed
  bool operator==(const HtmlLink&) const = default;
};

// Where a link's href leads, as the browser opens it: one reading for the link
// and filler checks, the prompt and the views.
struct LinkTarget {
  enum class Kind {
    host,        // `host` is where it leads (lower case; a mailto's address domain)
    none,        // relative, a fragment, or a scheme without a host ("javascript:")
    unreadable,  // a web or mail target the URL parser refuses ("https://\xD3\x80.com/")
  };
  Kind kind = Kind::none;
  std::string host;
  bool operator==(const LinkTarget&) const = default;
};

// "mailto:" (any case): the domain of its first address, without query and
// fragment, read as a host; "//host..." as https; else the URL's host.
LinkTarget read_link_target(std::string_view href);

// E-mail addresses in link texts, header values and plain text.
extern const StaticRegex kEmailPattern;

// Every HTML character reference decoded as the HTML5 tokenizer does in text
// ("&nbsp;", "&#46;", "&amp;lt;" -> "&lt;"), then Unicode white space runs
// collapsed to one blank and both ends trimmed: the text as a mail program shows it.
std::string decode_html_entities(std::string_view text);
// The same for an attribute value (an href): "&copy=1" stays as written there.
std::string decode_html_attribute(std::string_view value);

// All links of the HTML, in document order; links whose text or href comes out
// empty are left out.
std::vector<HtmlLink> extract_html_links(std::string_view html);
// The same links handed to `visit` one by one until it answers false.
void for_each_html_link(std::string_view html, const std::function<bool(const HtmlLink&)>& visit);

}  // namespace bjw
