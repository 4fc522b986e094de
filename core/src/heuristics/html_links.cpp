#include "heuristics/html_links.h"

#include <gumbo.h>

#include "heuristics/url_host.h"
#include "runtime/module_log.h"
#include "text/template.h"
#include "text/unicode.h"

namespace bjw {
namespace {

const StaticRegex kAnchorPattern{
    "Anchor", R"re((?is)<a\s+[^>]*href\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+))[^>]*>(.*?)</a>)re"};
const StaticRegex kTagPattern{"Tag", R"re((?is)<[^>]+>)re"};

bool ascii_ieq_at(std::string_view s, std::size_t i, std::string_view lower) {
  if (i + lower.size() > s.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[k]) return false;
  }
  return true;
}

// Offset just past the last "</a>" (any case), or 0 when there is none.
std::size_t end_of_last_closing_anchor(std::string_view html) {
  for (std::size_t i = html.size(); i >= 4; --i)
    if (html[i - 4] == '<' && ascii_ieq_at(html, i - 3, "/a>")) return i;
  return 0;
}

// Where an opening tag "<a" + blank may start a search of the anchor pattern.
bool may_open_anchor(std::string_view s, std::size_t i) {
  if (s[i] != '<' || i + 2 >= s.size() || (s[i + 1] != 'a' && s[i + 1] != 'A')) return false;
  const auto c = static_cast<unsigned char>(s[i + 2]);
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c >= 0x80;  // >= 0x80: maybe Unicode white space
}

// The anchor pattern scans from each opening "<a" to the next ">". Where such
// openings pile up before one ">", that costs the square of their number; the
// text is cut before the pile that would take the total past a linear budget.
std::size_t linear_search_end(std::string_view html) {
  const std::size_t budget = 2 * html.size() + (std::size_t{1} << 20);
  std::size_t cost = 0, pending = 0, pending_sum = 0, first_pending = 0;
  for (std::size_t i = 0; i <= html.size(); ++i) {
    if (i == html.size() || html[i] == '>') {
      cost += pending * i - pending_sum;
      if (cost > budget) return first_pending;
      pending = pending_sum = 0;
    } else if (may_open_anchor(html, i)) {
      if (pending == 0) first_pending = i;
      ++pending;
      pending_sum += i;
    }
  }
  return html.size();
}

// Tags replaced by blanks. A tag needs a ">", so the search stops at the last
// one: "<<<<" runs without it would make the search quadratic.
std::string strip_tags(std::string_view inner) {
  const std::size_t last = inner.rfind('>');
  if (last == std::string_view::npos) return std::string(inner);
  std::string out = kTagPattern->replace_all(inner.substr(0, last + 1), " ");
  out.append(inner.substr(last + 1));
  return out;
}

}  // namespace

const StaticRegex kEmailPattern{"E-Mail", R"re((?i)[a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,})re"};

namespace {

// The text of a parsed fragment's nodes, in document order.
void append_text(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
  } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_DOCUMENT) {
    const GumboVector& children =
        node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
    for (unsigned i = 0; i < children.length; ++i) append_text(static_cast<const GumboNode*>(children.data[i]), out);
  }
}

// Every character reference decoded by gumbo, the HTML5 tokenizer: named ones
// with and without the semicolon as the standard allows, numeric ones with its
// replacements (NUL, surrogates, the C1 range). A hand-written decoder would
// have to carry the standard's table of 2231 names. As an attribute value the
// text keeps "&name" before "=" or a letter, as browsers do in hrefs.
// The four references that most links carry ("&amp;" in query strings), when
// they are all a text holds: decoded here, as the tokenizer would, without a parse.
std::optional<std::string> only_plain_references(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kPlain[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    bool known = false;
    for (const auto& [name, c] : kPlain) {
      if (text.substr(i, name.size()) == name) {
        out += c;
        i += name.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

std::string decoded_references(std::string_view text, bool attribute) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  if (auto plain = only_plain_references(text)) return std::move(*plain);
  std::string html;
  html.reserve(text.size() + 32);
  html += attribute ? "<a title=\"" : "<p>";
  for (char c : text) {
    if (c == '<') html += "&lt;";
    else if (c == '"' && attribute) html += "&quot;";
    else if (c == '\0') html += "&#xFFFD;";
    else html += c;
  }
  html += attribute ? "\">" : "</p>";
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string out;
  if (attribute) {
    // html > body > a[title]
    const GumboVector& html_children = output->root->v.element.children;
    const auto* body = html_children.length > 1 ? static_cast<const GumboNode*>(html_children.data[1]) : nullptr;
    if (body != nullptr && body->type == GUMBO_NODE_ELEMENT && body->v.element.children.length > 0) {
      const auto* a = static_cast<const GumboNode*>(body->v.element.children.data[0]);
      if (a->type == GUMBO_NODE_ELEMENT)
        if (const GumboAttribute* title = gumbo_get_attribute(&a->v.element.attributes, "title")) out = title->value;
    }
  } else {
    append_text(output->root, out);
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return out;
}

std::string collapsed_white_space(std::string_view s) {
  std::vector<std::string> pieces;
  for (auto piece : split_white_space(s)) pieces.emplace_back(piece);
  return join(pieces, " ");
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  return collapsed_white_space(decoded_references(text, false));
}

std::string decode_html_attribute(std::string_view value) {
  return collapsed_white_space(decoded_references(value, true));
}

namespace {

// The scheme of an href in lower case, empty when it has none (a relative one).
std::string href_scheme(std::string_view href) {
  const std::size_t colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = href[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return {};
    scheme += alpha ? static_cast<char>(c | 0x20) : c;
  }
  return scheme;
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" || scheme == "wss" ||
         scheme == "file";
}

}  // namespace

LinkTarget read_link_target(std::string_view href) {
  href = trim(href);
  const std::string scheme = href_scheme(href);
  if (scheme == "mailto") {
    // "mailto:a@b.example,c@d.example?subject=x": the first address's domain.
    std::string_view to = href.substr(7);
    to = to.substr(0, std::min({to.find('?'), to.find('#'), to.find(',')}));
    const std::string address = percent_decoded(to);
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos) return {};
    const std::string domain(trim(std::string_view(address).substr(at + 1)));
    if (domain.empty()) return {LinkTarget::Kind::unreadable, {}};
    const auto host = url_host("http://" + domain + "/");
    if (!host || host->empty()) return {LinkTarget::Kind::unreadable, {}};
    return {LinkTarget::Kind::host, *host};
  }
  const bool scheme_relative = href.starts_with("//");
  if (!scheme_relative && !is_web_scheme(scheme)) {
    if (scheme.empty()) return {};  // relative: no base in a mail
    // Another scheme ("tel:", "cid:", "foo://host") opens no web page.
    const auto other = read_url_host(href);
    if (!other || other->host.empty()) return {};
    return {LinkTarget::Kind::host, ascii_lower(other->host)};
  }
  const auto parsed = read_url_host(scheme_relative ? "https:" + std::string(href) : std::string(href));
  if (!parsed) return {LinkTarget::Kind::unreadable, {}};
  if (parsed->host.empty()) return {};
  return {LinkTarget::Kind::host, ascii_lower(parsed->host)};
}

std::vector<HtmlLink> extract_html_links(std::string_view html) {
  std::vector<HtmlLink> links;
  for_each_html_link(html, [&](const HtmlLink& link) {
    links.push_back(link);
    return true;
  });
  return links;
}

void for_each_html_link(std::string_view html, const std::function<bool(const HtmlLink&)>& visit) {
  std::string_view subject = html.substr(0, end_of_last_closing_anchor(html));
  if (subject.empty()) return;
  if (const std::size_t end = linear_search_end(subject); end < subject.size()) {
    module_logger("heuristics")->warn("Linksuche nach {} von {} Bytes abgebrochen: zu viele offene <a>-Tags", end,
                 html.size());
    subject = subject.substr(0, end);
  }
  kAnchorPattern->for_each(subject, [&](const Match& m) {
    std::string_view href = m.has_group(2) ? m.group(2) : m.has_group(3) ? m.group(3) : m.group(4);
    HtmlLink link{decode_html_entities(strip_tags(m.group(5))), decode_html_attribute(href)};
    return link.text.empty() || link.href.empty() || visit(link);
  });
}

}  // namespace bjw
