#include "records/account.h"

#include <ostream>

namespace bjw {

AccountDto to_account_dto(const PrivateAccount& a) {
  return {a.id, a.label, a.protocol, a.host, a.port, a.username, a.enabled};
}

namespace {
template <class A>
void print_account(const A& a, std::ostream* os) {
  *os << "{id=" << a.id.to_string() << " label=\"" << a.label << "\" protocol=" << protocol_name(a.protocol)
      << " host=\"" << a.host << "\" port=" << a.port << " username=\"" << a.username
      << "\" password=*** enabled=" << a.enabled;
}
}  // namespace

void PrintTo(const SettingsAccountDto& a, std::ostream* os) {
  print_account(a, os);
  *os << "}";
}

void PrintTo(const PrivateAccount& a, std::ostream* os) {
  print_account(a, os);
  *os << " last_seen_uid=";
  if (a.last_seen_uid) {
    *os << *a.last_seen_uid;
  } else {
    *os << "none";
  }
  *os << " pop3_seen_uidls=" << a.pop3_seen_uidls.size() << "}";
}

}  // namespace bjw
