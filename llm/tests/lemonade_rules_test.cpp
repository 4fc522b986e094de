// The pure rules of the model-server client: addresses, the environment's
// port, answer readers, event blocks, the model filter and choice, back ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_discovery.h"
#include "llm/server/lemonade_models.h"
#include "llm/server/lemonade_ops.h"
#include "llm/server/lemonade_progress.h"
#include "llm/models/suitability.h"

namespace bjw {
namespace {

TEST(LemonadeAddress, NormalisationTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"  http://127.0.0.1:13305///  ", "http://127.0.0.1:13305"},
      {"localhost:13305/api/v1/", "http://localhost:13305"},
      {"https://box:8000/v1", "https://box:8000"},
      {"http://h/v1/api/v1", "http://h"},
      {"http://h//api/v1", "http://h/"},
      {"HTTP://127.0.0.1:8000", "http://HTTP://127.0.0.1:8000"},
      {"127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"", "http://"},
      {" \t ", "http://"},
      {"http:/", "http://http:"},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_lemonade_base_url(in), out);
  }
}

TEST(LemonadeAddress, LocalityOnTheHostLibcurlConnectsTo) {
  const std::pair<const char*, bool> rows[] = {
      {"127.0.0.1:8000", true},
      {"https://LOCALHOST", true},
      {"http://user:secret@127.0.0.1:8000", true},
      {"http://[::1]:8000", true},
      {"http://127.255.1.2", true},
      {"http://127.1:8000", true},  // libcurl reads it as 127.0.0.1
      {"HTTP://127.0.0.1:8000", false},
      {"http://192.168.1.5:8000", false},
      {"http://localhost.evil.example", false},
      {"http://localhostx:8000", false},
      {"http://0.0.0.0:8000", false},
      {"http://127", false},  // 0.0.0.127
      {"", false},
      {"http://", false},
      // Text after the last "@" is not the host: libcurl goes to evil.example.
      {"http://evil.example#@127.0.0.1:8000", false},
      {"http://evil.example/@127.0.0.1:8000", false},
      {"http://evil.example?@127.0.0.1", false},
      // A DNS name that merely begins like a loopback address.
      {"http://127.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
  };
  for (const auto& [in, local] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(is_local_lemonade_url(in), local);
  }
}

TEST(LemonadeAddress, RequestUrlAndRefusalOfForeignHosts) {
  const LemonadeClient client{"http://127.0.0.1:9", std::nullopt};
  EXPECT_EQ(lemonade_request(client, "GET", "/health", 2s).url(), "http://127.0.0.1:9/api/v1/health");
  EXPECT_EQ(lemonade_request(client, "GET", "models?show_all=true", 2s).url(),
            "http://127.0.0.1:9/api/v1/models?show_all=true");
  // Even a client built around the rule never sends to a foreign host.
  const LemonadeClient foreign{"http://evil.example#@127.0.0.1:9", std::nullopt};
  auto sent = lemonade_request(foreign, "GET", "health", 2s).send({});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, ErrorCode::lemonade_not_local);
}

TEST(LemonadeAddress, ApiKeyFromTheEnvironment) {
  setenv("LEMONADE_API_KEY", "", 1);
  EXPECT_EQ(lemonade_client_new("127.0.0.1:1").api_key, std::nullopt);
  setenv("LEMONADE_API_KEY", " k ", 1);
  EXPECT_EQ(lemonade_client_new("127.0.0.1:1").api_key, " k ");
  unsetenv("LEMONADE_API_KEY");
  EXPECT_EQ(lemonade_client_new("127.0.0.1:1").api_key, std::nullopt);
}

TEST(LemonadeDiscoveryRules, PortTable) {
  const std::pair<const char*, std::optional<std::uint16_t>> rows[] = {
      {"13305", 13305}, {"+8000", 8000},       {"0", 0},
      {"65535", 65535}, {"70000", std::nullopt}, {"-1", std::nullopt},
      {" 8000", std::nullopt}, {"8000 ", std::nullopt}, {"++8000", std::nullopt},
      {"+", std::nullopt},     {"", std::nullopt},      {"80a", std::nullopt},
      {"0x50", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  for (const auto& [in, port] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(parse_lemonade_port(in), port);
  }
}

TEST(LemonadeDiscoveryRules, CandidatesDedupeAndLocalFilter) {
  unsetenv("LEMONADE_PORT");
  unsetenv("LEMONADE_HOST");
  EXPECT_EQ(lemonade_candidates(std::string("  http://127.0.0.1:9000/api/v1 "), "http://127.0.0.1:8000"),
            std::vector<std::string>{"http://127.0.0.1:9000/api/v1"});
  EXPECT_EQ(lemonade_candidates(std::string("   "), "http://127.0.0.1:8000"),
            (std::vector<std::string>{"http://127.0.0.1:8000", "http://127.0.0.1:13305", "http://127.0.0.1:8000"}));
  setenv("LEMONADE_PORT", "13305", 1);
  const auto with_port = lemonade_candidates(std::nullopt, std::nullopt);
  EXPECT_EQ(with_port.front(), "http://127.0.0.1:13305");
  EXPECT_EQ(dedupe_lemonade_candidates(with_port),
            (std::vector<std::string>{"http://127.0.0.1:13305", "http://127.0.0.1:8000"}));
  setenv("LEMONADE_HOST", "box.example", 1);
  EXPECT_EQ(keep_local_lemonade_candidates(lemonade_candidates(std::nullopt, std::nullopt)),
            (std::vector<std::string>{"http://127.0.0.1:13305", "http://127.0.0.1:8000"}));
  unsetenv("LEMONADE_HOST");
  setenv("LEMONADE_PORT", "70000", 1);
  EXPECT_EQ(lemonade_candidates(std::nullopt, std::nullopt).size(), 2u);
  unsetenv("LEMONADE_PORT");
}

TEST(LemonadeAnswers, HttpErrorText) {
  EXPECT_EQ(lemonade_http_error_text(404, R"({"error":"model not found"})"),
            "HTTP 404 Not Found model not found");
  EXPECT_EQ(lemonade_http_error_text(500, R"({"error":{"message":"x"},"message":"y"})"),
            "HTTP 500 Internal Server Error x");
  EXPECT_EQ(lemonade_http_error_text(500, R"({"error":{"code":1},"message":"y"})"),
            "HTTP 500 Internal Server Error y");
  EXPECT_EQ(lemonade_http_error_text(500, R"({"error":3})"),
            "HTTP 500 Internal Server Error {\"error\":3}");
  EXPECT_EQ(lemonade_http_error_text(599, ""), "HTTP 599 <unknown status code> ");
  const std::string html = "<html>" + std::string(994, 'x');
  EXPECT_EQ(lemonade_http_error_text(502, html), "HTTP 502 Bad Gateway " + html.substr(0, 300));
  // 300 characters, not bytes; invalid bytes become U+FFFD.
  std::string umlauts;
  for (int i = 0; i < 400; ++i) umlauts += "ä";
  EXPECT_EQ(lemonade_http_error_text(400, umlauts), "HTTP 400 Bad Request " + umlauts.substr(0, 600));
  EXPECT_EQ(lemonade_http_error_text(400, "a\xff"), "HTTP 400 Bad Request a\xEF\xBF\xBD");
}

TEST(LemonadeAnswers, Health) {
  const std::tuple<const char*, const char*, std::optional<std::string>> rows[] = {
      {R"({})", "?", std::nullopt},
      {R"({"version":3,"model_loaded":"M"})", "?", "M"},
      {R"({"version":"9.1","model_loaded":""})", "9.1", ""},
      {R"({"model_loaded":null,"all_models_loaded":[{"model_name":"E","type":"embedding"},{"model_name":"Q"}]})", "?",
       "Q"},
      {R"({"all_models_loaded":["A","B"]})", "?", "A"},
      {R"({"all_models_loaded":[{"model_name":"L","type":"llm"}]})", "?", "L"},
      {R"({"all_models_loaded":[{"model_name":"N","type":null}]})", "?", "N"},
      {R"({"all_models_loaded":[{"model_name":5},{"type":"llm"}]})", "?", std::nullopt},
      {R"({"all_models_loaded":{"model_name":"X"}})", "?", std::nullopt},
      {R"([1,2])", "?", std::nullopt},
  };
  for (const auto& [body, version, loaded] : rows) {
    SCOPED_TRACE(body);
    auto h = read_lemonade_health(body);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_EQ(h->version, version);
    EXPECT_EQ(h->model_loaded, loaded);
  }
  auto bad = read_lemonade_health("<html>");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Lemonade-Health-Antwort nicht lesbar: ")) << bad.error().message;
}

TEST(LemonadeAnswers, ModelList) {
  auto list = read_lemonade_models(
      R"({"object":"list","data":[{"id":"a","labels":["chat"],"size":2.5,"new":{"x":1}},)"
      R"({"id":"b","size":null},["c",true,["chat"],1,"llamacpp"],{"id":"d","size":3}]})");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].size, 2.5);
  EXPECT_EQ((*list)[1].size, std::nullopt);
  EXPECT_EQ((*list)[2].recipe, "llamacpp");
  EXPECT_TRUE((*list)[2].downloaded);
  EXPECT_EQ((*list)[3].size, 3.0);
  const char* unreadable[] = {
      R"({})",
      R"({"data":null})",
      R"({"data":[{"downloaded":true}]})",
      R"({"data":[{"id":"a","labels":null}]})",
      R"({"data":[{"id":"a","recipe":null}]})",
      R"({"data":[{"id":"a","downloaded":"yes"}]})",
      R"({"data":[{"id":"a","id":"b"}]})",
      R"({"data":[["a",false,[],null,"",false,7]]})",
  };
  for (const char* body : unreadable) {
    SCOPED_TRACE(body);
    auto r = read_lemonade_models(body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Lemonade-Modellliste nicht lesbar: ")) << r.error().message;
  }
  auto not_json = read_lemonade_models("{");
  ASSERT_FALSE(not_json);
  EXPECT_FALSE(not_json.error().message.starts_with("Lemonade-Modellliste"));
}

TEST(LemonadeAnswers, SystemInfo) {
  auto info = read_lemonade_system_info(
      R"({"recipes":{"llamacpp":{"backends":{"vulkan":{"state":"installed"},"cpu":{"state":"installable",)"
      R"("message":"m"},"rocm":{}}}},"devices":{"nvidia_gpu":[{"available":false,"name":"old"},)"
      R"({"available":true,"name":"RTX"}],"amd_gpu":[{"available":true},{"available":true,"name":"RX"}],)"
      R"("amd_npu":{"available":true}}})");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->backends, (std::vector<LemonadeBackendState>{
                                {"cpu", "installable", "m"}, {"rocm", "unknown", ""}, {"vulkan", "installed", ""}}));
  EXPECT_EQ(info->nvidia_gpu, "RTX");
  EXPECT_EQ(info->amd_gpu, std::nullopt);  // the first available one has no name
  EXPECT_TRUE(info->amd_npu);
  auto empty = read_lemonade_system_info(R"({"recipes":{"llamacpp":{"backends":[]}},"devices":{"amd_npu":{"available":1}}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LemonadeSystemInfo{});
  EXPECT_FALSE(read_lemonade_system_info("nope"));
}

TEST(LemonadeAnswers, ChatAnswerAndBodies) {
  EXPECT_EQ(read_lemonade_chat_answer(R"({"choices":[{"message":{"content":"<think>x</think> {\"a\":1}"}}]})"),
            "{\"a\":1}");
  for (const char* body : {R"({"choices":[]})", R"({"choices":[{"message":{"content":null}}]})", R"({})",
                           R"({"choices":{"message":{"content":"x"}}})"}) {
    SCOPED_TRACE(body);
    auto r = read_lemonade_chat_answer(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Lemonade-Antwort enthaelt keinen Text");
  }
  auto not_json = read_lemonade_chat_answer("<html>");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message.starts_with("Lemonade-Antwort nicht lesbar: "));
  EXPECT_EQ(lemonade_load_body("m", std::nullopt), R"({"ctx_size":8192,"model_name":"m","save_options":false})");
  EXPECT_EQ(lemonade_load_body("m", "rocm"),
            R"({"ctx_size":8192,"llamacpp_backend":"rocm","model_name":"m","save_options":false})");
  EXPECT_EQ(lemonade_chat_body("m", "S", "U"),
            R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":400,"messages":[{"content":"S",)"
            R"("role":"system"},{"content":"U","role":"user"}],"model":"m","stream":false,"temperature":0.0})");
}

TEST(LemonadeEvents, ParseBlocks) {
  EXPECT_EQ(parse_sse_event(""), (SseEvent{"message", std::nullopt}));
  EXPECT_EQ(parse_sse_event("event: progress \ndata: {\"a\":1}"), (SseEvent{"progress", "{\"a\":1}"}));
  EXPECT_EQ(parse_sse_event("event:a\r\nevent:b\r\ndata:  x \r\ndata:\r\n: comment\r\nid: 3"),
            (SseEvent{"b", "x \n"}));
  EXPECT_EQ(parse_sse_event("eventx\ndat\ndata"), (SseEvent{"message", std::nullopt}));
}

TEST(LemonadeEvents, ProgressRecords) {
  const std::pair<const char*, LemonadeProgress> rows[] = {
      {R"({"percent":42.5,"total_download_size":1000})", {1000, 42.5}},
      {R"({"percent":150})", {std::nullopt, 100}},
      {R"({"percent":-3})", {std::nullopt, 0}},
      {R"({"percent":"50"})", {std::nullopt, 0}},
      {R"({"total_download_size":0,"bytes_total":1000})", {1000, 0}},
      {R"({"total_download_size":1.5e3,"bytes_total":7})", {7, 0}},
      {R"({"total_download_size":1000.0})", {std::nullopt, 0}},
      {R"({"total_download_size":-5,"bytes_total":18446744073709551615})", {18446744073709551615u, 0}},
      {"not json", {std::nullopt, 0}},
  };
  for (const auto& [data, record] : rows) {
    SCOPED_TRACE(data);
    EXPECT_EQ(progress_from_event_data(std::string(data)), record);
  }
  EXPECT_EQ(progress_from_event_data(std::nullopt), (LemonadeProgress{std::nullopt, 0}));
}

TEST(LemonadeEvents, StreamReaderSplitsAcrossChunks) {
  SseStreamReader reader;
  std::vector<SseEvent> seen;
  const auto collect = [&](const SseEvent& e) {
    seen.push_back(e);
    return true;
  };
  // One event over three chunks, a character split between chunks, then two
  // events in one chunk, one separated by CR LF CR LF.
  ASSERT_TRUE(reader.feed("event: progress\nda", collect));
  ASSERT_TRUE(reader.feed("ta: \xC3", collect));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(reader.feed("\xA4\n\nevent: a\r\ndata: 1\r\n\r\nevent: b\n\ntail", collect));
  EXPECT_EQ(seen, (std::vector<SseEvent>{{"progress", "ä"}, {"a", "1"}, {"b", std::nullopt}}));
  // An unfinished block may not grow without end.
  auto over = reader.feed(std::string(kSseBlockLimit, 'x'), collect);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().message.starts_with("Lemonade-Download-Stream abgebrochen: "));
}

TEST(LemonadeEvents, ChannelBoundsAndEnds) {
  auto [tx, rx] = make_progress_channel(2);
  EXPECT_TRUE(tx.send({std::nullopt, 1}, {}));
  EXPECT_TRUE(tx.send({std::nullopt, 2}, {}));
  std::stop_source full;
  full.request_stop();
  EXPECT_FALSE(tx.send({std::nullopt, 3}, StopToken::make(real_clock(), full.get_token())));  // full: waits
  EXPECT_EQ(rx.receive()->percent, 1);
  { ProgressSender gone = std::move(tx); }
  EXPECT_EQ(rx.receive()->percent, 2);
  EXPECT_EQ(rx.receive(), std::nullopt);
  auto [tx2, rx2] = make_progress_channel(1);
  { ProgressReceiver gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send({std::nullopt, 1}, {}));
  EXPECT_FALSE(tx2.send({std::nullopt, 1}, {}));  // never blocks once nobody listens
}

// ---- model filter and choice ------------------------------------------------

RawModel raw(std::string id, bool downloaded, std::vector<std::string> labels, std::string recipe = "llamacpp",
             bool suggested = false, std::optional<double> size = std::nullopt) {
  return RawModel{std::move(id), downloaded, std::move(labels), size, std::move(recipe), suggested};
}

TEST(LemonadeModels, Filter) {
  std::vector<RawModel> in = {
      raw("dl-vision", true, {"chat", "vision"}, "odd"),
      raw("nodl-vision", false, {"chat", "vision"}, "llamacpp", true),
      raw("Chat", true, {"Chat", "chat-transcription"}),
      raw("flm", false, {"chat"}, "flm", true),
      raw("FLM", false, {"chat"}, "FLM", true),
      raw("not-suggested", false, {"chat"}, "llamacpp", false),
      raw("suggested", false, {"chat", "tool-calling"}, "llamacpp", true, 2.5),
      raw("nolabels", true, {}),
  };
  const auto ids = [](const std::vector<LemonadeModelEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(filter_lemonade_models(in, false)), (std::vector<std::string>{"dl-vision", "suggested"}));
  const auto with_npu = filter_lemonade_models(in, true);
  EXPECT_EQ(ids(with_npu), (std::vector<std::string>{"dl-vision", "flm", "suggested"}));
  EXPECT_EQ(with_npu.back().size_mb, 2560u);
  EXPECT_TRUE(filter_lemonade_models({}, true).empty());
  const std::pair<std::optional<double>, std::uint64_t> sizes[] = {
      {0.3, 307}, {std::nullopt, 0}, {-1.0, 0}, {1e30, 18446744073709551615u}, {std::nan(""), 0}};
  for (const auto& [size, mb] : sizes) {
    EXPECT_EQ(filter_lemonade_models({raw("m", true, {"chat"}, "", false, size)}, false).at(0).size_mb, mb);
  }
}

TEST(LemonadeModels, AutomaticChoiceTakesTheLaterOfEqualBest) {
  const HardwareInfoDto hw{32768, std::nullopt};
  // Scores in this machine's terms: a 0.5B model and 3B/4B instruct models.
  const auto entry = [](std::string id, bool downloaded, std::uint64_t size_mb) {
    return LemonadeModelEntry{std::move(id), {"chat"}, "llamacpp", size_mb, downloaded, false};
  };
  const auto score = [&](const LemonadeModelEntry& e) { return score_model(e.id, e.size_mb, hw, kGerman).first; };
  std::vector<LemonadeModelEntry> entries = {entry("Qwen2.5-0.5B-Instruct-GGUF", true, 400),
                                             entry("Llama-3.2-3B-Instruct-GGUF", false, 2150),
                                             entry("Llama-3.2-3B-Instruct-GGUF", true, 2150),
                                             entry("Qwen3-4B-Instruct-2507-GGUF", true, 2560),
                                             entry("Phi-4-mini-instruct-GGUF", true, 2560)};
  ASSERT_LT(score(entries[0]), kLemonadeChoiceThreshold);
  auto first = first_suitable_lemonade_model(entries, hw, kGerman);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, "Llama-3.2-3B-Instruct-GGUF");
  EXPECT_EQ(entries.size(), 2u);  // what follows the first suitable entry
  std::uint8_t best = first->first;
  std::string best_id = first->second;
  for (const auto& e : entries) {
    if (score(e) >= best) {
      best = score(e);
      best_id = e.id;
    }
  }
  EXPECT_EQ(best_suitable_lemonade_model(entries, *first, hw, kGerman), (LemonadeChoice{best, best_id}));
  std::vector<LemonadeModelEntry> none = {entry("Llama-3.2-3B-Instruct-GGUF", false, 2150)};
  EXPECT_EQ(first_suitable_lemonade_model(none, hw, kGerman), std::nullopt);
  EXPECT_TRUE(none.empty());
}

// ---- back ends ----------------------------------------------------------------

TEST(LemonadeBackends, CheckTable) {
  LemonadeSystemInfo info;
  info.backends = {{"cpu", "installed", ""},
                   {"cuda", "installed", ""},
                   {"rocm", "installable", ""},
                   {"vk2", "broken", "driver missing"},
                   {"weird", "odd", ""}};
  info.amd_gpu = "RX";
  info.nvidia_gpu = "RTX";
  struct Row {
    std::string wanted;
    Result<std::optional<std::string>> result;
  };
  const Row rows[] = {
      {"auto", std::optional<std::string>("cuda")},
      {"cpu", std::optional<std::string>("cpu")},
      {"rocm", std::optional<std::string>("rocm")},
      {"vulkan", fail(ErrorCode::lemonade_backend_not_offered, {"Vulkan"})},
      {"Auto", fail(ErrorCode::lemonade_backend_not_offered, {"Auto"})},
      {"", fail(ErrorCode::lemonade_backend_not_offered, {""})},
      {"CPU", fail(ErrorCode::lemonade_backend_not_offered, {"CPU"})},
      {"vk2", fail(ErrorCode::lemonade_backend_unusable, {"vk2", "broken: driver missing"})},
      {"weird", fail(ErrorCode::lemonade_backend_unusable, {"weird", "odd"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wanted);
    EXPECT_EQ(check_lemonade_backend(info, row.wanted), row.result);
  }
  info.backends = {{"cuda", "update_required", ""}, {"rocm", "installed", ""}};
  EXPECT_EQ(check_lemonade_backend(info, "cuda"), fail(ErrorCode::lemonade_backend_update_required, {"CUDA"}));
  EXPECT_EQ(check_lemonade_backend(info, "auto"), Result<std::optional<std::string>>("rocm"));
  info.amd_gpu.reset();
  info.nvidia_gpu.reset();
  EXPECT_EQ(check_lemonade_backend(info, "auto"), Result<std::optional<std::string>>(std::nullopt));
  info.backends = {{"rocm", "strange", "m"}};
  EXPECT_EQ(check_lemonade_backend(info, "rocm"),
            fail(ErrorCode::lemonade_backend_unusable, {"ROCm", "strange: m"}));
  EXPECT_EQ(check_lemonade_backend(info, "rocm").error().message,
            "Das Lemonade-Backend 'ROCm' ist auf diesem Rechner nicht nutzbar (strange: m).");
  EXPECT_FALSE(find_lemonade_backend(info, "ROCM"));
  EXPECT_EQ(lemonade_backend_entries(info.backends), (std::vector<LemonadeBackendDto>{{"rocm", "ROCm", "strange"}}));
  EXPECT_TRUE(lemonade_backend_entries({}).empty());
}

TEST(LemonadeStartRules, ExecutableIsAFileInTheFirstFolder) {
  const auto root = std::filesystem::temp_directory_path() / ("bjw-lemonade-exe-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "a" / kLemonadeServerExe);  // a folder of that name
  std::filesystem::create_directories(root / "b");
  std::filesystem::create_directories(root / "c");
  for (const char* d : {"b", "c"}) std::ofstream(root / d / kLemonadeServerExe) << "#!/bin/sh\n";
  EXPECT_EQ(lemonade_exe_in_dir({root / "none", root / "a", root / "b", root / "c"}), root / "b" / kLemonadeServerExe);
  EXPECT_EQ(lemonade_exe_in_dir({root / "a"}), std::nullopt);
  std::filesystem::remove_all(root);
}

TEST(LemonadeStartRules, OneStartPerSpacing) {
  LemonadeMemory memory;
  const Clock::time_point t0{std::chrono::hours{5}};
  EXPECT_TRUE(memory.claim_start(t0, 45s));
  EXPECT_FALSE(memory.claim_start(t0 + 30s, 45s));
  EXPECT_FALSE(memory.claim_start(t0 + 44999ms, 45s));
  EXPECT_TRUE(memory.claim_start(t0 + 45s, 45s));
}

}  // namespace
}  // namespace bjw
