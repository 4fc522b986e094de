#include "commands/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/outside_http.h"
#include "llm/server/lemonade_client.h"
#include "llm/server/lemonade_ops.h"
#include "llm/models/lmstudio.h"
#include "stage2/engine_readiness.h"
#include "stage2/engine_services.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::generic_category().message(err); }

// The catalogue's sizes are rounded: a file within a quarter of its size
// counts as that file. Without a size (0) any size is taken.
struct SizeBand {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};
std::optional<SizeBand> size_band(const CatalogModel& entry) {
  if (entry.size_mb == 0) return std::nullopt;
  const std::uint64_t bytes = std::uint64_t{entry.size_mb} << 20;
  return SizeBand{bytes - bytes / 4, bytes + bytes / 4};
}

Error size_error(std::string_view got, std::uint32_t size_mb) {
  return Error(ErrorCode::download_wrong_size)
      .with_cause(Error(ErrorCode::download_size_seen, {std::string(got), std::to_string(size_mb)}));
}

// One GET streamed into the ".part" file. Its calls come on the download's thread.
struct FileTransfer final : platform::OutsideBody {
  fs::path part;
  FileProgressSender& progress;
  StopToken stop;
  std::uint32_t size_mb = 0;  // the catalogue's size
  std::optional<SizeBand> band;
  int fd = -1;
  bool answered = false;  // a final answer of 2xx started its body
  long bad_status = 0;    // a final answer outside 2xx
  std::optional<std::uint64_t> total;
  std::uint64_t written = 0;
  std::optional<Error> failure;  // the file's failure, set by the body's calls
  bool refused = false;          // the failure refuses what arrived: the ".part" file goes
  std::string head;              // the first bytes, up to the length of the GGUF magic

  FileTransfer(fs::path part_path, FileProgressSender& sender, StopToken token)
      : part(std::move(part_path)), progress(sender), stop(std::move(token)) {}
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;
  ~FileTransfer() override {
    if (fd >= 0) ::close(fd);
  }

  bool begin(long status, std::optional<std::uint64_t> length) override {
    if (status < 200 || status > 299) {
      bad_status = status;
      return false;  // ends the transfer; the body of a refusal is not kept
    }
    return start_body(length);
  }

  // Once a 2xx answer has come: the Content-Length and the file.
  bool start_body(std::optional<std::uint64_t> length) {
    answered = true;
    total = length;
    if (band && total && (*total < band->low || *total > band->high))
      return refuse(size_error(std::to_string(*total), size_mb));
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = Error(ErrorCode::download_create_failed, {part.string()}).with_cause(errno_text(errno));
      return false;
    }
    return true;
  }

  bool refuse(Error why) {
    failure = std::move(why);
    refused = true;
    return false;
  }

  // The magic is looked at as soon as its four bytes are there, the size as
  // the body grows: a wrong file is given up early, not after gigabytes.
  bool check_chunk(std::string_view data) {
    if (head.size() < kGgufMagic.size()) {
      head += data.substr(0, kGgufMagic.size() - head.size());
      if (head.size() == kGgufMagic.size() && head != kGgufMagic) return refuse(Error(ErrorCode::download_not_gguf));
    }
    if (band && written + data.size() > band->high)
      return refuse(size_error("mehr als " + std::to_string(band->high), size_mb));
    return true;
  }

  bool chunk(std::string_view data) override {
    if (!check_chunk(data)) return false;
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = Error(ErrorCode::download_write_failed)
                      .with_cause(w < 0 ? Error(errno_text(errno)) : Error(ErrorCode::no_bytes_written));
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    written += data.size();
    progress.send(FileProgress{total, written}, stop);  // dropped when nobody listens
    return true;
  }
};

Error read_error(std::string_view cause) { return Error(ErrorCode::download_read_failed).with_cause(cause); }

}  // namespace

bool ActiveDownloads::claim(const std::string& model_id) {
  std::lock_guard lock(mu_);
  return ids_.insert(model_id).second;
}

void ActiveDownloads::release(const std::string& model_id) {
  std::lock_guard lock(mu_);
  ids_.erase(model_id);
}

DownloadServices DownloadServices::real() {
  // The process's list lives as long as the process: the pointer owns nothing.
  return {.find_model = find_catalog_model,
          .active = std::shared_ptr<ActiveDownloads>(std::shared_ptr<ActiveDownloads>(), &process_active_downloads())};
}

ActiveDownloads& process_active_downloads() {
  static ActiveDownloads active;
  return active;
}

Result<fs::path> download_catalog_model(const CatalogModel& entry, const fs::path& dir, FileProgressSender& progress,
                                        const DownloadLimits& limits, const StopToken& stop) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(Error(ErrorCode::download_dir_failed, {dir.string()}).with_cause(ec.message()));
  }
  const fs::path target = catalog_model_path(dir, entry);
  fs::path part = target;
  part += ".part";
  const std::string url(entry.url);

  if (!url.starts_with("https://"))
    return std::unexpected(Error(ErrorCode::download_https_only, {url}));

  FileTransfer t(part, progress, stop);
  t.size_mb = entry.size_mb;
  t.band = size_band(entry);
  // A refused file is removed; one cut short keeps what arrived.
  const auto failed = [&t](Error why) {
    if (t.refused) {
      if (t.fd >= 0) ::close(std::exchange(t.fd, -1));
      std::error_code ignored;
      fs::remove(t.part, ignored);
    }
    return std::unexpected(std::move(why));
  };
  const auto got = platform::outside_get(
      url,
      {.max_redirects = limits.max_redirects, .low_speed_bytes = 1, .low_speed_time = limits.stall_time},
      stop, t);

  if (t.failure) return failed(*t.failure);
  const auto http_failure = [](long code) {
    return fail(ErrorCode::download_http_status, {std::to_string(code), std::string(http_reason_phrase(code))});
  };
  if (t.bad_status != 0) return http_failure(t.bad_status);
  const platform::OutsideAnswer& answer = got ? *got : got.error().answer;
  const bool success_status = answer.status >= 200 && answer.status <= 299;
  if (!got) {
    const platform::OutsideFailure& failure = got.error();
    if (failure.kind == platform::OutsideFailure::Kind::HttpsOnly && !success_status)
      return std::unexpected(Error(ErrorCode::download_https_only, {url}));
    const bool own_words = failure.kind == platform::OutsideFailure::Kind::HttpsOnly || failure.detail.empty();
    const Error cause = own_words ? failure.error() : Error(failure.detail);
    // Without a 2xx answer nothing arrived to read: the request itself failed.
    if (!success_status) return std::unexpected(Error(ErrorCode::download_failed, {url}).with_cause(cause));
    if (stop.stop_requested()) return std::unexpected(read_error("abgebrochen"));
    return std::unexpected(Error(ErrorCode::download_read_failed).with_cause(cause));
  }
  if (!success_status) return http_failure(answer.status);
  if (!t.answered && !t.start_body(answer.length)) return failed(*t.failure);  // an empty body
  if (t.total && t.written != *t.total) {
    return std::unexpected(
        read_error(std::to_string(t.written) + " von " + std::to_string(*t.total) + " Bytes erhalten"));
  }
  if (t.head != kGgufMagic) {
    t.refuse(Error(ErrorCode::download_not_gguf));
  } else if (t.band && t.written < t.band->low) {
    t.refuse(size_error(std::to_string(t.written), t.size_mb));
  }
  if (t.failure) return failed(*t.failure);
  if (::fsync(t.fd) != 0) {
    return std::unexpected(Error(ErrorCode::download_finish_failed).with_cause(errno_text(errno)));
  }
  const int fd = std::exchange(t.fd, -1);
  if (::close(fd) != 0) {
    return std::unexpected(Error(ErrorCode::download_finish_failed).with_cause(errno_text(errno)));
  }
  fs::rename(part, target, ec);
  if (ec) {
    return std::unexpected(
        Error(ErrorCode::download_rename_failed, {part.string(), target.string()}).with_cause(ec.message()));
  }
  return target;
}

Result<void> download_catalog_model_command(EventSink& events, const AppFolders& folders,
                                            const DownloadServices& downloads, const std::string& model_id,
                                            const StopToken& stop) {
  const CatalogModel* entry = downloads.find_model(model_id);
  if (entry == nullptr) return fail(ErrorCode::model_unknown, {model_id});
  auto dir = models_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  if (!downloads.active->claim(model_id)) return fail(ErrorCode::download_running, {model_id});
  struct Release {
    ActiveDownloads& active;
    const std::string& id;
    ~Release() { active.release(id); }
  } release{*downloads.active, model_id};

  auto downloaded = run_with_progress<FileProgress>(
      [&events, model_id](FileProgressReceiver rx) {
        forward_model_download_progress(events, model_id, std::move(rx));
      },
      [&](FileProgressSender& tx) { return download_catalog_model(*entry, *dir, tx, downloads.limits, stop); });
  if (!downloaded) return std::unexpected(downloaded.error());
  return {};
}

Result<void> pull_server_model(EventSink& events, const LemonadeClient& client, const std::string& model_id,
                               const StopToken& stop) {
  const std::string model(split_model_id(model_id).rest);
  return run_with_progress<LemonadeProgress>(
      [&events, model_id](ProgressReceiver rx) { forward_model_download_progress(events, model_id, std::move(rx)); },
      [&](ProgressSender& tx) { return pull_lemonade_model(client, model, std::move(tx), stop); });
}

Result<void> download_model(AppHandle& app, const DownloadServices& downloads, const std::string& model_id,
                            const StopToken& stop) {
  if (is_server_model_id(model_id)) {
    const auto client = current_lemonade_base_url(app, stop);
    if (!client) return fail(ErrorCode::lemonade_not_running);
    return pull_server_model(app.events, *client, model_id, stop);
  }
  const AppFolders& folders = (app.engines ? *app.engines : no_engine_services()).folders();
  return download_catalog_model_command(app.events, folders, downloads, model_id, stop);
}

}  // namespace bjw
