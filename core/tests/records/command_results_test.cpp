#include "records/command_results.h"

#include <gtest/gtest.h>

#include <limits>

namespace bjw {
namespace {

TEST(CommandResultsJson, CompactKeysInFieldOrderAbsentAsNull) {
  const Uuid id = *Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  StatusDto status{
      3600, 2, true, 5, 5, false, false, true, false, std::nullopt, true, "Thunder", AutostartState::DisabledInWindows};
  LiveStatsDto stats{
      12.5f, 2048, 16384, std::nullopt, std::nullopt, std::nullopt, std::numeric_limits<float>::quiet_NaN()};
  struct Row {
    std::string text;
    std::string_view want;
  };
  const Row rows[] = {
      {to_json(ScanCounts{}), R"({"scanned":0,"with_findings":0,"failed_accounts":[]})"},
      {to_json(ScanCounts{
           4, 1, {{id, "Privat", error_dto(Error("IMAP-Login fehlgeschlagen: Authentication failed.")), 1700000000}}}),
       R"({"scanned":4,"with_findings":1,"failed_accounts":[{"account_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
       R"("account_label":"Privat","error":{"code":null,"values":[],"cause":"",)"
       R"("message":"IMAP-Login fehlgeschlagen: Authentication failed.","causes":[]},)"
       R"("failed_at_unix":1700000000}]})"},
      {to_json(AccountTestResultDto{true, 12}), R"({"reachable":true,"message_count":12})"},
      {to_json(DeleteResultDto{2, {}}), R"({"deleted":2,"failed":[]})"},
      {to_json(DeleteResultDto{0, {{id, "7", error_dto(Error(ErrorCode::message_gone_uid, {"7"}).with_cause("x"))}}}),
       R"({"deleted":0,"failed":[{"account_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","message_id":"7",)"
       R"("error":{"code":"message_gone_uid","values":["7"],"cause":"x","message":"Mail 7 ist auf dem Server nicht )"
       R"(mehr vorhanden (evtl. bereits mit einem anderen Programm abgerufen/geloescht): x",)"
       R"("causes":[{"code":null,"values":[],"text":"x"}]}}]})"},
      {to_json(MailSearchResultDto{{{id, "9"}}, 1}),
       R"({"hits":[{"account_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","message_id":"9"}],"limited_accounts":1})"},
      {to_json(MessageContentDto{"Hallo\n\"Welt\"", std::nullopt, {}}),
       R"({"body_text":"Hallo\n\"Welt\"","body_html":null,"attachments":[],"text_links":[]})"},
      {to_json(MessageContentDto{"", "<p>", {{0, "a.pdf", "application/pdf", 1234, "a.pdf"},
                                              {2, "b.exe", "application/octet-stream", 2, "b.exe", "winmail.dat"}}}),
       R"({"body_text":"","body_html":"<p>","attachments":[{"index":0,"file_name":"a.pdf",)"
       R"("content_type":"application/pdf","size_bytes":1234,"save_name":"a.pdf","inside":null},)"
       R"({"index":2,"file_name":"b.exe","content_type":"application/octet-stream","size_bytes":2,)"
       R"("save_name":"b.exe","inside":"winmail.dat"}],"text_links":[]})"},
      {to_json(BlocklistTestResultDto{"surbl", true, "Erreichbar - (Rückgabecode 127.0.0.2).", "domain_test_listed",
                                      "Rückgabecode 127.0.0.2", "127.0.0.2"}),
       R"({"id":"surbl","reachable":true,"detail":"Erreichbar - (Rückgabecode 127.0.0.2).",)"
       R"("outcome":"domain_test_listed","reason":"Rückgabecode 127.0.0.2","return_code":"127.0.0.2"})"},
      {to_json(status),
       R"({"uptime_seconds":3600,"accounts_configured":2,"polling_active":true,"open_findings":5,)"
       R"("poll_interval_minutes":5,"autostart_enabled":false,"cuda_build":false,"confirm_before_delete":true,)"
       R"("autopilot_enabled":false,"update_check_interval":null,"update_auto_install":true,)"
       R"("preferred_mail_client":"Thunder","autostart_state":"disabled_in_windows"})"},
      {to_json(stats),
       R"({"cpu_percent":12.5,"ram_used_mb":2048,"ram_total_mb":16384,"gpu_percent":null,"vram_used_mb":null,)"
       R"("vram_total_mb":null,"npu_percent":null})"},
      {to_json(ImportSummaryDto{1, 2, 3, 4, 5, {"Whitelist: kaputt"}}),
       R"({"accounts_imported":1,"whitelist_imported":2,"blocklist_sources_imported":3,"learned_imported":4,)"
       R"("findings_imported":5,"warnings":["Whitelist: kaputt"],"skipped":[],"accounts_replaced":[],)"
       R"("clean_senders_authenticated":[],"blocklist_sources_added":[],"findings_skipped":0})"},
      {to_json(ImportSummaryDto{.skipped = {{"account", "A", error_dto(Error(ErrorCode::port_range))}},
                                .accounts_replaced = {"B"},
                                .clean_senders_authenticated = {"paypal.com"},
                                .blocklist_sources_added = {"Eigene (zone.example)"},
                                .findings_skipped = 2}),
       R"({"accounts_imported":0,"whitelist_imported":0,"blocklist_sources_imported":0,"learned_imported":0,)"
       R"("findings_imported":0,"warnings":[],"skipped":[{"kind":"account","name":"A",)"
       R"("reason":{"code":"port_range","values":[],"cause":"","message":"Der Port muss zwischen 1 und 65535 liegen",)"
       R"("causes":[]}}],)"
       R"("accounts_replaced":["B"],)"
       R"j("clean_senders_authenticated":["paypal.com"],"blocklist_sources_added":["Eigene (zone.example)"],)j"
       R"("findings_skipped":2})"},
      {to_json(std::optional<LearnFeedbackDto>{}), "null"},
      {to_json(LearnFeedbackDto{"spam", "example.org", {"reply_to_mismatch"}}),
       R"({"kind":"spam","domain":"example.org","checks":["reply_to_mismatch"],"address":"","shared_domain":false,)"
       R"("learned":""})"},
      {to_json(LearnFeedbackDto{"unlearned_spam", "gmail.com", {}, "a@gmail.com", true}),
       R"({"kind":"unlearned_spam","domain":"gmail.com","checks":[],"address":"a@gmail.com","shared_domain":true,)"
       R"("learned":""})"},
      {to_json(LearnFeedbackDto{"clean", "gmail.com", {}, "a@gmail.com", true, "address"}),
       R"({"kind":"clean","domain":"gmail.com","checks":[],"address":"a@gmail.com","shared_domain":true,)"
       R"("learned":"address"})"},
      {to_json(std::vector<MailClientDto>{{"Thunder", true}, {"Other", false}}),
       R"([{"name":"Thunder","is_default":true},{"name":"Other","is_default":false}])"},
      {to_json(AvailableUpdateDto{"1.2.3", std::nullopt}), R"({"version":"1.2.3","notes":null})"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, row.want);
}

}  // namespace
}  // namespace bjw
