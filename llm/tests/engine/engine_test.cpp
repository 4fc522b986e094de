// The in-process engine on tiny scripted models and on llama.cpp's
// vocabulary-only files.
#include <gtest/gtest.h>
#include <llama.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "llm/engine/chat_template.h"
#include "llm/engine/embedded_engine.h"
#include "tiny_models.h"

namespace bjw {
namespace {

using test::load_tiny;
using test::load_vocab;

const std::string kPrompt = wrap_chat_prompt(ChatTemplateKind::ChatMl, "Du bist ein Test.", "Betreff: Hallo");

TEST(EmbeddedEngine, GeneratesTheScriptedAnswers) {
  struct Case {
    const char* name;
    // The first entry sets how the model goes on: "chain" gives the following tokens once and then
    // ends, "loop" repeats them without end. A bare "chain" therefore ends at once.
    std::vector<std::string> script;
    std::string text;
  };
  const std::string json = test::json_answer_tokens()[0] + test::json_answer_tokens()[1] + test::json_answer_tokens()[2];
  // In the last case the tokens are spelled in the byte-level alphabet, where U+00C3 stands for
  // byte C3 and U+00A9 for byte A9. Neither byte is valid UTF-8 alone, together they are "é". The
  // engine must therefore join raw bytes and not check or convert the text token by token.
  const std::vector<Case> cases = {
      {"answer in three tokens", test::json_model_script(), json},
      {"end of generation first", {"chain"}, ""},
      // byte-level tokens of 0xC3 and 0xA9
      {"a character split over two tokens", {"chain", "\xC3\x83", "\xC2\xA9"}, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = load_tiny(c.script);
    ASSERT_TRUE(model);
    auto text = generate_text(*model, kPrompt);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(EmbeddedEngine, AModelThatNeverEndsStopsAfter256Tokens) {
  auto model = load_tiny({"loop", "a"});
  ASSERT_TRUE(model);
  auto text = generate_text(*model, kPrompt, {}, 1);
  ASSERT_TRUE(text) << text.error().message;
  // Reaching the limit is a success that returns the text so far, not an error.
  EXPECT_EQ(*text, std::string(kMaxNewTokens, 'a'));
}

// The context of 4096 tokens has to hold the prompt and the 256 answer tokens reserved for it.
// 3840 + 256 = 4096 just fits, while 3841 + 256 = 4097 is refused, even though this model would
// answer with a single token.
TEST(EmbeddedEngine, PromptLengthLimit) {
  auto model = load_tiny({"chain", "ok"});
  ASSERT_TRUE(model);
  // " a" is one token of the vocabulary; the prompt may gain a start token.
  const auto prompt_of = [&](std::size_t tokens) {
    std::string prompt = "a";
    for (std::size_t i = 1; i < tokens; ++i) prompt += " a";
    auto counted = tokenize_prompt(*model, prompt);
    EXPECT_TRUE(counted);
    // Measures how many tokens the tokeniser adds by itself. If it adds one start token, 3840
    // words count as 3841, extra is 1, and the second loop builds one word less.
    const std::size_t extra = counted->size() - tokens;
    prompt = "a";
    for (std::size_t i = 1 + extra; i < tokens; ++i) prompt += " a";
    // Confirms the exact length, without which the boundary checks below would prove nothing.
    EXPECT_EQ(tokenize_prompt(*model, prompt)->size(), tokens);
    return prompt;
  };
  auto fits = generate_text(*model, prompt_of(3840));
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(*fits, "ok");
  auto too_long = generate_text(*model, prompt_of(3841));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "Prompt + max. Antwortlaenge (4097 Tokens) uebersteigt den Kontext (4096)");
}

TEST(EmbeddedEngine, StopsBetweenTokensWhenTheCallerStops) {
  auto model = load_tiny({"chain", "ok"});
  ASSERT_TRUE(model);
  std::stop_source abort;
  const StopToken stop = StopToken::make(real_clock(), abort.get_token());
  // The stop is requested before the call, so the outcome does not depend on timing.
  abort.request_stop();
  auto text = generate_text(*model, kPrompt, stop);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, ErrorCode::model_generation_stopped);
  // The model stays usable.
  auto again = generate_text(*model, kPrompt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "ok");
}

// The engine keeps its context between answers. Every answer of the endless
// model fills the context with its prompt and 256 tokens; an answer that began
// on what the last one left would fail at its first position.
TEST(EmbeddedEngine, AnswersInARowEachStartAfresh) {
  auto model = load_tiny({"loop", "a"});
  ASSERT_TRUE(model);
  // Builds a wrapped prompt whose length grows by one " a" per step, to fill the context to a
  // chosen degree.
  const auto words = [](int n) {
    std::string user = "Betreff:";
    for (int i = 0; i < n; ++i) user += " a";
    return wrap_chat_prompt(ChatTemplateKind::ChatMl, "Du bist ein Test.", user);
  };
  std::stop_source abort;
  abort.request_stop();
  const StopToken stopped = StopToken::make(real_clock(), abort.get_token());
  struct Step {
    const char* name;
    std::string prompt;
    StopToken stop;
    int threads;
    std::string error;  // empty: the full answer
  };
  // The order is part of the test, because all steps share one model and each meets what the one
  // before left behind: a full context, a stopped run, a refused prompt or another thread count.
  // 3000 words leave room for the answer, while 4000 plus 256 exceed 4096 and are refused.
  const std::vector<Step> steps = {
      {"first answer", kPrompt, {}, 1, ""},
      {"the same prompt again", kPrompt, {}, 1, ""},
      {"a shorter prompt", "Hallo", {}, 1, ""},
      {"a long prompt", words(3000), {}, 1, ""},
      {"stopped before its prompt", kPrompt, stopped, 1, "Stufe-2-Generierung abgebrochen"},
      {"after a stopped answer", kPrompt, {}, 1, ""},
      {"a prompt too long for the context", words(4000), {}, 1, "Prompt + max. Antwortlaenge"},
      {"after a refused prompt", kPrompt, {}, 1, ""},
      {"on two threads", words(100), {}, 2, ""},
      {"on one thread again", kPrompt, {}, 1, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto text = generate_text(*model, step.prompt, step.stop, step.threads);
    if (step.error.empty()) {
      ASSERT_TRUE(text) << text.error().message;
      // A full 256 tokens prove that the answer had the whole remaining context to itself.
      EXPECT_EQ(*text, std::string(kMaxNewTokens, 'a'));
    } else {
      ASSERT_FALSE(text);
      EXPECT_TRUE(text.error().message.starts_with(step.error)) << text.error().message;
    }
  }
}

TEST(EmbeddedEngine, ConcurrentGenerationsShareOneModel) {
  auto model = load_tiny(test::json_model_script());
  ASSERT_TRUE(model);
  const auto expected = generate_text(*model, kPrompt);
  ASSERT_TRUE(expected);
  // Sized before the threads start, so the references they hold to its elements stay valid.
  std::vector<Result<std::string>> results(3);
  {
    // The jthreads join at the end of this block, before the results are read below.
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = generate_text(*model, kPrompt); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, *expected);
  }
}

// One load on the blocking pool, one on a thread of its own, started together:
// the second waits for the first instead of failing.
TEST(EmbeddedEngine, OverlappingLoadsBothSucceed) {
  const auto file = test::tiny_model({"chain", "ok"});
  BlockingPool pool(1, 1);
  // Releases both loads together; without it one could finish before the other begins and nothing
  // would overlap.
  std::barrier start(2);
  // Filled with an error, so a load that never ran shows up as a failure.
  std::vector<Result<std::shared_ptr<LoadedModel>>> loads(2, fail("nicht gelaufen"));
  {
    std::jthread direct([&] {
      start.arrive_and_wait();
      loads[0] = load_embedded_model(file, 0, ChatTemplateKind::ChatMl);
    });
    start.arrive_and_wait();
    auto job = load_embedded_model_job(pool, file, 0, ChatTemplateKind::ChatMl);
    ASSERT_TRUE(job);
    // Waits for the pooled job; the direct thread is joined when the block ends, so both entries
    // are written before the loop reads them.
    loads[1] = job->get();
  }
  for (const auto& load : loads) {
    ASSERT_TRUE(load) << load.error().message;
    auto text = generate_text(**load, kPrompt);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "ok");
  }
}

TEST(EmbeddedEngine, LoadFailuresNameTheFileAndTheReason) {
  const std::filesystem::path dir = bjw::places::tiny_models;
  std::filesystem::create_directories(dir);
  const auto junk = dir / "not-a-model.gguf";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // load. The file starts with the right magic, so the loader gets past that check and takes the
  // next four bytes, " but", for the format version.
  std::ofstream(junk) << "GGUF but not really";
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir / "missing.gguf", "No such file or directory"}, {junk, "version"}};
  for (const auto& [path, cause] : cases) {
    SCOPED_TRACE(path.string());
    auto model = load_embedded_model(path, 0, ChatTemplateKind::ChatMl);
    ASSERT_FALSE(model);
    const std::string head = "Modell " + path.string() + " konnte nicht geladen werden: ";
    EXPECT_TRUE(model.error().message.starts_with(head)) << model.error().message;
    // The search starts behind the head, so a match inside the path does not count as the reason.
    EXPECT_NE(model.error().message.find(cause, head.size()), std::string::npos) << model.error().message;
  }
  // A failed load leaves the next one unharmed.
  EXPECT_TRUE(load_tiny({"chain", "ok"}));
}

// Each template's markers are single special tokens of the vocabulary it is
// meant for, and a prompt with German text tokenises.
TEST(EmbeddedEngine, TemplateMarkersAreSpecialTokens) {
  struct Case {
    const char* vocab;
    ChatTemplateKind kind;
    std::vector<std::string> markers;
  };
  const std::vector<Case> cases = {
      {"llama-bpe", ChatTemplateKind::Llama3, {"<|start_header_id|>", "<|end_header_id|>", "<|eot_id|>"}},
      {"qwen2", ChatTemplateKind::ChatMl, {"<|im_start|>", "<|im_end|>"}},
      {"gemma-4", ChatTemplateKind::Gemma, {"<|turn>", "<turn|>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vocab);
    auto model = load_vocab(c.vocab, c.kind);
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model->model());
    const std::string prompt =
        wrap_chat_prompt(c.kind, "Du bist ein Spam-Erkennungsassistent.", "Betreff: Ihr Konto wurde gesperrt \xE2\x80\x93 \xC3\xBC");
    auto tokens = tokenize_prompt(*model, prompt);
    ASSERT_TRUE(tokens) << tokens.error().message;
    for (const auto& marker : c.markers) {
      SCOPED_TRACE(marker);
      int found = 0;
      for (llama_token t : *tokens) {
        char piece[64];
        // The last argument asks for special tokens to be written out as well. The piece is not
        // null-terminated, hence the length n, and a negative n, for a piece that does not fit, is
        // skipped.
        const int n = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, true);
        if (n > 0 && std::string(piece, n) == marker) {
          // Text equality alone is not enough: the token must be marked as a control token. A
          // marker split into ordinary pieces would never equal one piece and leaves found at 0.
          EXPECT_NE(llama_vocab_get_attr(vocab, t) & LLAMA_TOKEN_ATTR_CONTROL, 0);
          ++found;
        }
      }
      EXPECT_GE(found, 1);
    }
    // The explicit length of 12 keeps the null byte and the "b" after it. Without it the string
    // would end at "a" and tokenise normally.
    auto with_nul = tokenize_prompt(*model, std::string("Betreff: a\0b", 12));
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().code, ErrorCode::model_tokenize_failed);
  }
}

}  // namespace
}  // namespace bjw
