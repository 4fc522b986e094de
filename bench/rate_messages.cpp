// rate_messages [--jsonl] [--pass header|full] [--lang N] [--host HOST [--user ADDRESS]] PATH...
// Rates raw messages the way the scan does, without network, whitelist or
// learned lists, as a user of the account on HOST (its IMAP or POP3 server,
// and for a local bridge the account's address) would see them: that
// provider's Authentication-Results count; without --host none does. The
// header pass runs on the headers-only message, and with
// `--pass full` (the default) the body checks and the second trust step on the
// whole message, without the model. Prints one JSON line per message with
// --jsonl (score, band, rating time in microseconds, the ids of the reports with
// findings and every finding with its reason), and always a closing line with
// throughput, median time and peak RSS.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "heuristics/risk_score.h"
#include "heuristics/stage1.h"
#include "mail/mail_message.h"
#include "records/finding_record.h"
#include "records/json.h"
#include "text/unicode.h"

namespace fs = std::filesystem;
using namespace bjw;

namespace {

struct Options {
  bool jsonl = false;
  bool full = true;
  Lang lang = kGerman;
  std::string host;
  std::string user;
  std::vector<fs::path> paths;
};

int usage() {
  std::cerr << "usage: rate_messages [--jsonl] [--pass header|full] [--lang N] [--host HOST [--user ADDRESS]] PATH...\n";
  return 2;
}

bool parse_args(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--jsonl") {
      options.jsonl = true;
    } else if (arg == "--pass" && i + 1 < argc) {
      const std::string pass = argv[++i];
      if (pass != "header" && pass != "full") return false;
      options.full = pass == "full";
    } else if (arg == "--lang" && i + 1 < argc) {
      options.lang = static_cast<Lang>(std::clamp(std::atoi(argv[++i]), 0, 255));
    } else if (arg == "--host" && i + 1 < argc) {
      options.host = argv[++i];
    } else if (arg == "--user" && i + 1 < argc) {
      options.user = argv[++i];
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      options.paths.emplace_back(arg);
    }
  }
  return !options.paths.empty() && (options.user.empty() || !options.host.empty());
}

std::vector<fs::path> collect(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(path, ec))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".") &&
            entry.path().extension() != ".md")  // fixture folders keep a README beside the messages
          files.push_back(entry.path());
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_message(const fs::path& file) {
  // Read in one piece at the file's size, not grown as it comes.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string raw(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  raw.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (raw.starts_with("From ")) {  // mbox envelope line
    const std::size_t eol = raw.find('\n');
    raw.erase(0, eol == std::string::npos ? raw.size() : eol + 1);
  }
  return raw;
}

// The float as the double of its shortest text (0.35f gives 0.35, not 0.3499999940395355).
double shortest(float value) {
  std::string text;
  append_json_f32(text, value);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_args(argc, argv, options)) return usage();

  const BlocklistCheckers no_checkers;
  const std::vector<LearnedSpamEntry> no_spam;
  const std::vector<LearnedCleanEntry> no_clean;
  const Stage1Inputs inputs{.domain_checkers = no_checkers, .ip_checkers = no_checkers,
                            .authserv = options.host.empty() ? AuthservTrust{}
                                                             : authserv_trust_for_host(options.host, options.user),
                            .learned_spam = no_spam, .learned_clean = no_clean};

  std::vector<double> millis;
  const auto started = std::chrono::steady_clock::now();
  for (const fs::path& file : collect(options.paths)) {
    const std::string raw = read_message(file);
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<MailMessage> whole = mail_message_from_raw("1", raw);
    if (!whole) {
      std::cerr << "rate_messages: " << file.string() << ": not a readable message\n";
      continue;
    }
    // As in an IMAP listing, the header pass sees the headers and the attachment
    // list only: the whole message without its bodies (the same fields that the
    // headers-only builder takes from the header block), taken without copying them.
    const MailMessage headers{.received_at = whole->received_at,
                              .id = whole->id,
                              .from_address = whole->from_address,
                              .subject = whole->subject,
                              .headers = whole->headers,
                              .attachments = whole->attachments,
                              .from_name = whole->from_name,
                              .past_parser_limits = whole->past_parser_limits};
    HeaderPass pass = run_header_pass(headers, inputs, options.lang);
    if (options.full) {
      Stage2Pass second = run_stage2_checks(pass.result, *whole, inputs, options.lang);
      finish_stage2(pass.result, second, *whole, std::nullopt, options.lang);
    }
    const std::uint8_t score = compute_risk_score(pass.result);
    const std::uint8_t band = risk_band_of_score(score);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    millis.push_back(std::chrono::duration<double, std::milli>(elapsed).count());

    if (options.jsonl) {
      nlohmann::ordered_json line;
      line["file"] = file.string();
      line["risk_score"] = score;
      line["risk_band"] = ascii_lower(kRiskBandTexts[band]);
      line["micros"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
      nlohmann::ordered_json checks = nlohmann::ordered_json::array();
      nlohmann::ordered_json findings = nlohmann::ordered_json::array();
      for (const CheckReport& report : pass.result.checks) {
        if (!report.findings.empty()) checks.push_back(report.id);
        for (const ScanFinding& finding : report.findings)
          findings.push_back({{"check", report.id}, {"confidence", shortest(finding.confidence)}, {"reason", finding.reason}});
      }
      line["checks"] = std::move(checks);
      line["findings"] = std::move(findings);
      std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  double median = 0;
  double p99 = 0;
  if (!millis.empty()) {
    std::vector<double> sorted = millis;
    std::sort(sorted.begin(), sorted.end());
    median = sorted[sorted.size() / 2];
    p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  }
  std::printf("p99 %.3f ms per message, slowest %.3f ms\n", p99, millis.empty() ? 0.0 : *std::max_element(millis.begin(), millis.end()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rated %zu messages in %.2f s: %.1f messages/s, %.3f ms per message (median), peak RSS %.1f MiB\n",
              millis.size(), seconds, seconds > 0 ? static_cast<double>(millis.size()) / seconds : 0.0, median,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
