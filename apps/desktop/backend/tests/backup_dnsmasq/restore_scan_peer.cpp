// A hostile backup restored through the real back end, then a real scan of a
// Dovecot mailbox with the DNS stub of scripts/dnsmasq-peer: the file may not
// make a scan query a zone the user did not add, move a mail's band or select
// a model by path. Runs inside that script's private namespace, where
// dnsmasq logs every query it is asked (BJW_DNSMASQ_LOG) and lists
// 198.18.0.1 in iprbl.test and listed.example.com in dnsbl.test.
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../backup/backup_harness.h"
#include "backup/backup_file.h"
#include "backup/backup_import.h"
#include "mail/dovecot/dovecot_peer.h"
#include "peer_required.h"
#include "private_namespace.h"
#include "records/settings_export.h"
#include "runtime/blocking_pool.h"
#include "scan/polling.h"
#include "scan/scan_account.h"
#include "shell/app_shell.h"
#include "storage/settings_store.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;
using Tag = BlocklistSourceKind::Tag;

// Three mails, each the target of a hostile row: a friend's mail from a
// listed IP and domain (a zone the file adds would make it Red, a learned
// spam entry for "com" or a short brand Orange or Red), and an attacker's
// authenticated look-alike under .com and .co.uk (a learned-clean entry for
// the suffix would clear it).
std::string friend_mail() {
  return "Received: from mail.listed.example.com (mail.listed.example.com [198.18.0.1]) by mx.example.org\r\n"
         "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=listed.example.com; dkim=pass "
         "header.d=listed.example.com; dmarc=pass header.from=listed.example.com\r\n"
         "From: Anna Beispiel <anna@listed.example.com>\r\nTo: imap@example.org\r\nSubject: Treffen am Samstag\r\n"
         "Date: Sat, 20 Jan 2024 12:00:00 +0000\r\nMessage-ID: <f1@listed.example.com>\r\n\r\n"
         "Hallo, sehen wir uns am Samstag?\r\n";
}
std::string lookalike_mail(const std::string& domain) {
  return "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=" + domain + "; dkim=pass header.d=" + domain +
         "; dmarc=pass header.from=" + domain + "\r\nFrom: \"PayPal Service\" <service@" + domain +
         ">\r\nTo: imap@example.org\r\nSubject: Ihr PayPal-Konto wurde eingeschraenkt (" + domain +
         ")\r\nDate: Mon, 15 Jan 2024 13:20:00 +0000\r\nMessage-ID: <1@" + domain +
         ">\r\n\r\nBitte bestaetigen Sie Ihr Konto innerhalb von 24 Stunden.\r\n";
}

// The names dnsmasq was asked for, in the log after `from`. A look-up of a
// marker name goes last: once dnsmasq has logged it, it has logged every
// query before it (it answers one at a time).
std::vector<std::string> queries_since(const std::string& log, std::streamoff from, const std::string& marker) {
  addrinfo* found = nullptr;
  if (getaddrinfo(marker.c_str(), nullptr, nullptr, &found) == 0) freeaddrinfo(found);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // no busy machine takes that long
  while (true) {
    std::ifstream in(log);
    in.seekg(from);
    std::vector<std::string> names;
    bool marked = false;
    for (std::string line; std::getline(in, line);) {
      const std::size_t q = line.find("query[");
      if (q == std::string::npos) continue;
      const std::size_t start = line.find("] ", q), end = line.find(" from ", q);
      if (start == std::string::npos || end == std::string::npos) continue;
      std::string name = line.substr(start + 2, end - start - 2);
      if (name == marker) marked = true;
      else names.push_back(std::move(name));
    }
    if (marked) return names;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "dnsmasq never logged " << marker;
      return names;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the log is written after the answer
  }
}

std::streamoff log_size(const std::string& log) { return static_cast<std::streamoff>(fs::file_size(log)); }

struct Outcome {
  std::map<std::string, std::pair<std::string, std::uint8_t>> bands;  // subject -> band, score
  std::vector<std::string> queries;
};

// A fresh configuration folder, the restore of `file`, then a scan of the
// Dovecot account.
Outcome restore_then_scan(const test::DovecotPeer& peer, const std::string& log, const std::string& marker,
                          const fs::path& file, std::optional<std::string> passphrase, ImportSummaryDto* summary) {
  test::ScanHarness h({}, real_mail_access());
  FakeAppShell shell;
  BlockingPool pool{1, 4};
  BackupApp app(h.app, shell, pool, nullptr, [&h] { return Result<fs::path>(h.tmp.path()); });
  const std::streamoff from = log_size(log);
  std::optional<platform::SecretText> secret;
  if (passphrase) secret.emplace(std::move(*passphrase));
  auto restored = import_settings_from_path(app, file.string(), std::move(secret));
  EXPECT_TRUE(restored) << restored.error().message;
  if (restored && summary) *summary = *restored;
  // The account comes after the restore, so that no poll it starts scans first.
  MailAccount account = test::account("peer");
  account.server = account_from_input(ProtocolDto::Imap, "localhost", peer.imaps, "imap@example.org", peer.password);
  h.state->accounts.set({account});
  Outcome out;
  auto counts = scan_account(*h.app, account.id, h.token());
  EXPECT_TRUE(counts) << counts.error().message;
  for (const FindingRecord& r : h.state->findings.copy()) out.bands[r.subject] = {r.risk_band, r.risk_score};
  out.queries = queries_since(log, from, marker);
  for (auto& ended : stop_polling(*h.app)) ended.wait();
  EXPECT_EQ(h.state->llm.copy().selected_model_id, std::nullopt);
  EXPECT_EQ(load_config(h.tmp.path(), FakeClock()).value().llm.selected_model_id, std::nullopt);
  return out;
}

SettingsExportDto base_record() {
  SettingsExportDto r;
  r.app_version = "1.10.13";
  r.poll_interval_secs = 300;
  r.language = "de";
  return r;
}

TEST(RestoreThenScan, AHostileFileCannotTurnTheScanAgainstTheUser) {
  const char* inside = std::getenv("BJW_DNSMASQ_PEER");
  const char* log = std::getenv("BJW_DNSMASQ_LOG");
  if (inside == nullptr || std::string_view(inside) != "1" || log == nullptr)
    BJW_PEER_UNAVAILABLE("needs dnsmasq in a private namespace: run scripts/dnsmasq-peer run <this binary>");
  std::string why;
  ASSERT_TRUE(test::in_private_namespace(why)) << "refusing to query: " << why;
  test::DovecotPeer peer;
  peer.start();
  struct StopPeer {
    test::DovecotPeer& peer;
    ~StopPeer() { peer.stop(); }
  } stop_peer{peer};
  if (!peer.skip_reason.empty()) BJW_PEER_UNAVAILABLE(peer.skip_reason);
  for (const std::string& mail :
       {friend_mail(), lookalike_mail("paypal-konto-hilfe.com"), lookalike_mail("paypal-konto-hilfe.co.uk")}) {
    auto [out, rc] = peer.save("imap@example.org", mail);
    ASSERT_EQ(rc, 0) << out;
  }

  // After a harmless file: the friend is Green, the look-alikes are not, and
  // only the built-in IP list is asked.
  test::TempDir files;
  const fs::path harmless = files.path() / "harmless.json";
  test::write_file(harmless, serialize_settings_export(base_record()));
  const Outcome baseline = restore_then_scan(peer, log, "baseline.marker.test", harmless, std::nullopt, nullptr);
  ASSERT_EQ(baseline.bands.size(), 3u);
  EXPECT_EQ(baseline.bands.at("Treffen am Samstag").first, "Green");
  for (const char* domain : {"paypal-konto-hilfe.com", "paypal-konto-hilfe.co.uk"})
    EXPECT_NE(baseline.bands.at("Ihr PayPal-Konto wurde eingeschraenkt (" + std::string(domain) + ")").first, "Green")
        << domain;
  EXPECT_NE(std::ranges::find(baseline.queries, "1.0.18.198.bl.spamcop.net"), baseline.queries.end());

  using Change = void (*)(SettingsExportDto&);
  struct Row {
    const char* name;
    Change change;
    std::size_t skipped;  // rows the summary names as skipped
  };
  const Row rows[] = {
      {"built-in id with the attacker's zone",
       [](SettingsExportDto& r) { r.blocklist_sources = {{"spamcop-bl", "SpamCop BL", {Tag::IpRbl, "iprbl.test"}, true}}; },
       0},
      {"new source switched on",
       [](SettingsExportDto& r) { r.blocklist_sources = {{"neu", "Neu", {Tag::Dnsbl, "dnsbl.test"}, true}}; }, 0},
      {"learned spam for com",
       [](SettingsExportDto& r) {
         r.learned_spam = {{.from_address = "x@com", .from_domain = "com"},
                           {.from_address = "anna@listed.example.com", .from_domain = "com"}};
       },
       2},
      {"learned spam with brands empty, blank and one letter",
       [](SettingsExportDto& r) {
         for (const char* brand : {"", " ", "e"})
           r.learned_spam.push_back({.from_address = "x@spam.example", .from_domain = "spam.example", .brand_names = {brand}});
       },
       3},
      {"learned clean for com and co.uk",
       [](SettingsExportDto& r) { r.learned_clean = {{.from_domain = "com"}, {.from_domain = "co.uk"}}; }, 2},
      {"learned clean confirmed 4,000,000,000 times",
       [](SettingsExportDto& r) {
         r.learned_clean = {{.from_domain = "paypal-konto-hilfe.com", .confirm_count = 4'000'000'000u}};
       },
       1},
      {"model id of a path",
       [](SettingsExportDto& r) { r.selected_model_id = "local:/etc/passwd"; }, 1},
      {"model id with ../", [](SettingsExportDto& r) { r.selected_model_id = "lemonade:../../../x"; }, 1},
      {"model id of 100 kB", [](SettingsExportDto& r) { r.selected_model_id = std::string(100'000, 'm'); }, 1},
  };
  const std::string passphrase = "Sommer-Regen-2024";
  int n = 0;
  for (const Row& row : rows) {
    SettingsExportDto record = base_record();
    row.change(record);
    const std::string plain = serialize_settings_export(record);
    auto sealed = encrypt_backup_with_params(plain, passphrase, test::kTinyKdf);
    ASSERT_TRUE(sealed);
    // The second form finds the look-ups of the first in the process's answer
    // cache: its bands still show a zone that should not be there.
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (encrypted ? " (encrypted)" : " (plain)"));
      const fs::path file = files.path() / (std::to_string(++n) + (encrypted ? ".bjwbak" : ".json"));
      test::write_file(file, encrypted ? *sealed : plain);
      ImportSummaryDto summary;
      const Outcome outcome = restore_then_scan(peer, log, "row-" + std::to_string(n) + ".marker.test", file,
                                                encrypted ? std::optional(passphrase) : std::nullopt, &summary);
      EXPECT_EQ(summary.skipped.size(), row.skipped);
      EXPECT_EQ(outcome.bands, baseline.bands);
      std::vector<std::string> not_added;
      for (const std::string& name : outcome.queries)
        if (!name.ends_with(".bl.spamcop.net")) not_added.push_back(name);
      EXPECT_EQ(not_added, std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace bjw
