#pragma once
// Model downloads: a catalogue model over HTTP into the models folder
// (through "<file_name>.part", renamed when complete), a model of the local
// server pulled by that server; either way with "model-download-progress"
// events that all precede the answer. Nothing is selected or loaded here.
// Blocking (the transfer runs on the calling thread); thread-safe.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "llm/models/app_folders.h"
#include "llm/models/catalog.h"
#include "commands/progress_forwarding.h"
#include "handle/events.h"
#include "llm/server/lemonade_api.h"
#include "records/error.h"
#include "runtime/stop.h"
#include "handle/app_handle.h"

namespace bjw {

struct DownloadLimits {
  // The transfer is given up when fewer than 1 byte per second arrives over
  // this many seconds (before the answer or in the body).
  std::chrono::seconds stall_time{60};
  long max_redirects = 10;
};

// The catalogue downloads under way, by model id: a second download of the
// same model would write the same ".part" file.
class ActiveDownloads {
 public:
  bool claim(const std::string& model_id);  // false when it runs already
  void release(const std::string& model_id);

 private:
  std::mutex mu_;
  std::set<std::string> ids_;  // guarded by mu_
};
ActiveDownloads& process_active_downloads();

// The catalogue lookup, the limits and the downloads under way. A default one
// finds no model and keeps its own list; real() is the program's: the
// built-in catalogue and the process's list. Tests serve a fake entry from
// 127.0.0.1.
struct DownloadServices {
  std::function<const CatalogModel*(std::string_view)> find_model = [](std::string_view) -> const CatalogModel* {
    return nullptr;
  };
  DownloadLimits limits;
  std::shared_ptr<ActiveDownloads> active = std::make_shared<ActiveDownloads>();

  static DownloadServices real();
};

// GET the entry's url (HTTPS only, also after redirects, which are followed
// at most limits.max_redirects times) into
// "<dir>/<file_name>.part", one progress record per received chunk (the
// sender waits while the channel is full), then renamed over
// "<dir>/<file_name>". Only a body of exactly its Content-Length (when it has
// one) is renamed; a short body fails with "Fehler beim Lesen des
// Download-Streams" and the byte counts, and the ".part" file keeps what
// arrived. The file must start with the GGUF magic (download_not_gguf) and, when
// the entry has a size, be within a quarter of it ("Die Modell-Datei hat
// nicht die erwartete Größe", checked on the Content-Length and as the body
// grows); such a file is removed and replaces nothing. A non-2xx answer
// creates no file. Errors: "Verzeichnis {} konnte
// nicht angelegt werden", "Download von {} fehlgeschlagen", "Download
// fehlgeschlagen: HTTP {}", "Konnte {} nicht anlegen", "Fehler beim Lesen des
// Download-Streams", "Fehler beim Schreiben der Modell-Datei", "Fehler beim
// Abschliessen der Modell-Datei", "Konnte {} nicht nach {} umbenennen", each
// with its cause.
Result<std::filesystem::path> download_catalog_model(const CatalogModel& entry, const std::filesystem::path& dir,
                                                     FileProgressSender& progress, const DownloadLimits& limits,
                                                     const StopToken& stop);

// The command download_model: a "lemonade:" id is pulled by the running
// local server (never started here; else "Lemonade ist nicht erreichbar -
// läuft der Lemonade Server?" and no event), any other id downloaded from the
// catalogue into the models folder of the application's engine services.
// Changes nothing in the state or the settings.
Result<void> download_model(AppHandle& app, const DownloadServices& downloads, const std::string& model_id,
                            const StopToken& stop);

// The catalogue form: "Unbekanntes Modell: {}" without an entry (also any
// "local:" id), the models folder's text, "Das Modell {} wird bereits
// heruntergeladen" while the same model downloads, or the download's error.
Result<void> download_catalog_model_command(EventSink& events, const AppFolders& folders,
                                            const DownloadServices& downloads, const std::string& model_id,
                                            const StopToken& stop);

// The pull of a server model (the name without "lemonade:") by the server
// `client`, its progress as events under the full id `model_id`.
Result<void> pull_server_model(EventSink& events, const LemonadeClient& client, const std::string& model_id,
                               const StopToken& stop);

}  // namespace bjw
