#include "heuristics/shared_mail_domains.h"

#include <algorithm>


namespace bjw {
namespace {

// Kept by hand: add a provider here when its users turn up as senders that a
// verdict on one of them must not judge all of.
constexpr std::string_view kSharedMailDomains[] = {
    // International web mail.
    "gmail.com", "googlemail.com", "outlook.com", "outlook.de", "outlook.fr", "outlook.es", "outlook.it",
    "hotmail.com", "hotmail.de", "hotmail.fr", "hotmail.es", "hotmail.it", "hotmail.co.uk", "live.com", "live.de",
    "live.fr", "live.it", "live.co.uk", "msn.com", "yahoo.com", "yahoo.de", "yahoo.fr", "yahoo.es", "yahoo.it",
    "yahoo.co.uk", "ymail.com", "aol.com", "aol.de", "aol.fr", "icloud.com", "me.com", "mac.com", "proton.me",
    "protonmail.com", "protonmail.ch", "pm.me", "tutanota.com", "tutanota.de", "tuta.io", "mail.com", "gmx.com",
    "zoho.com", "yandex.com", "fastmail.com",
    // Germany, Austria, Switzerland.
    "gmx.de", "gmx.net", "gmx.at", "gmx.ch", "web.de", "t-online.de", "magenta.de", "freenet.de", "posteo.de",
    "mailbox.org", "arcor.de", "1und1.de", "online.de", "email.de", "vodafonemail.de", "kabelmail.de", "aon.at",
    "chello.at", "a1.net", "bluewin.ch", "hispeed.ch", "sunrise.ch",
    // United Kingdom, United States.
    "btinternet.com", "sky.com", "virginmedia.com", "talktalk.net", "ntlworld.com", "comcast.net", "verizon.net",
    "att.net", "sbcglobal.net", "cox.net",
    // France.
    "orange.fr", "wanadoo.fr", "free.fr", "laposte.net", "sfr.fr", "neuf.fr", "bbox.fr",
    // Spain.
    "telefonica.net", "movistar.es",
    // Italy.
    "libero.it", "virgilio.it", "alice.it", "tim.it", "tiscali.it", "email.it", "fastwebnet.it", "inwind.it",
};

}  // namespace

std::span<const std::string_view> shared_mail_domains() { return kSharedMailDomains; }

bool is_shared_mail_domain(std::string_view lower_domain) {
  // Only the domain itself and its sub-domains: "com" is not shared because "gmail.com" ends with it.
  return std::any_of(std::begin(kSharedMailDomains), std::end(kSharedMailDomains), [&](std::string_view shared) {
    return lower_domain == shared ||
           (lower_domain.size() > shared.size() && lower_domain.ends_with(shared) &&
            lower_domain[lower_domain.size() - shared.size() - 1] == '.');
  });
}

}  // namespace bjw
