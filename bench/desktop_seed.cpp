// Part of bench/desktop-bench, not of the program: puts one IMAP account (over
// TLS, its password in the Secret Service) and a poll interval into the
// configuration of the current HOME, through the program's own stores, so the
// benchmark can start the program already polling. Run it inside the session
// bus and unlocked keyring that the program will use.
//
//   desktop_seed HOST PORT USER PASSWORD POLL_SECS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/credential_store.h"
#include "storage/account_store.h"
#include "storage/settings_store.h"
#include "storage/storage_context.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: desktop_seed HOST PORT USER PASSWORD POLL_SECS\n", stderr);
    return 2;
  }
  auto credentials = bjw::platform::make_system_credential_store();
  const std::unique_ptr<bjw::StorageContext> owned_storage = bjw::StorageContext::real(*credentials);
  bjw::StorageContext& storage = *owned_storage;
  bjw::MailAccount account;
  account.id = bjw::Uuid::new_v4();
  account.label = "Bench";
  account.server = bjw::account_from_input(bjw::ProtocolDto::Imap, argv[1],
                                           static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], argv[4]);
  if (auto stored = bjw::store_account(storage, account, argv[4]); !stored) {
    std::fprintf(stderr, "Konto: %s\n", stored.error().message.c_str());
    return 1;
  }
  if (auto saved = bjw::save_poll_interval(bjw::SettingsWrite(storage), std::strtoull(argv[5], nullptr, 10)); !saved) {
    std::fprintf(stderr, "Abrufintervall: %s\n", saved.error().message.c_str());
    return 1;
  }
  return 0;
}
