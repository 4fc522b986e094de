/*
 * Gathers the machine facts used to pick a model: total memory, parsed from procfs on each call,
 * and the main graphics adapter, detected once and then copied out of a shared cell. Detection
 * asks nvidia-smi first; if that gives no usable line, it lists PCI devices in sysfs, keeps the
 * display class, turns their ids into names, drops non-physical adapters and sorts the rest by
 * vendor. Each helper reports failure as an empty result or zero, so a missing tool, file or field
 * only moves the flow to its next fallback.
 */
#include "llm/models/hardware.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "runtime/process.h"
#include "text/unicode.h"

namespace bjw {

namespace {

namespace fs = std::filesystem;

// sysfs and procfs files are small; anything longer is not what we look for.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit = 1 << 16) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The buffer is filled up to the limit because procfs and sysfs do not report a useful file
  // size. A short read sets eof and fail but not bad, so only bad() counts as an error and
  // gcount() gives the real length.
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // For blank text `first` is npos, and substr(npos) would throw, so this case leaves early.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// An unsigned decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The digit check also rejects a minus sign, inner blanks and a second "+"; from_chars then only
  // has to catch overflow.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A sysfs id such as "0x10de\n" as four lower-case hex digits.
std::optional<std::string> pci_id(const fs::path& file) {
  const auto text = read_small_file(file, 64);
  if (!text) return std::nullopt;
  std::string_view id = trim_ascii(*text);
  if (id.starts_with("0x")) id.remove_prefix(2);
  // The cast is needed because isxdigit is undefined for negative char values.
  if (id.size() != 4 || !std::ranges::all_of(id, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return ascii_lower(id);
}

bool is_display_class(const fs::path& class_file) {
  const auto text = read_small_file(class_file, 64);
  if (!text) return false;
  std::string_view value = trim_ascii(*text);
  if (value.starts_with("0x")) value.remove_prefix(2);
  unsigned long cls = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), cls, 16);
  // The class is a 24-bit number whose top byte is the base class: 0x030200 >> 16 is 0x03 and
  // passes, 0x040300 gives 0x04 and fails. The "0x" had to go first, as from_chars does not accept
  // it.
  return ec == std::errc{} && end == value.data() + value.size() && (cls >> 16) == 0x03;
}

// Both ids come from pci_id, so they are four lower-case hex digits and can be joined directly
// into a lookup key.
struct PciDevice {
  std::string vendor, device;
};

// Vendor and device names from the pci.ids database for the wanted devices
// (key "vvvv" and "vvvv:dddd"); empty when the file is missing. A small
// reader of the database's two top levels, as no maintained C++ library of
// it exists in Debian (libpci would also bring the whole PCI access layer).
std::map<std::string, std::string> pci_names(const fs::path& pci_ids, const std::vector<PciDevice>& wanted) {
  std::map<std::string, std::string> names;
  std::set<std::string> vendors, devices;
  for (const PciDevice& d : wanted) {
    vendors.insert(d.vendor);
    devices.insert(d.vendor + ":" + d.device);
  }
  std::ifstream in(pci_ids);
  std::string line, vendor;
  bool in_wanted_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("C ")) break;  // the device-class section follows the vendors
    // An unindented line starts a vendor, e.g. "10de  NVIDIA Corporation": four id digits, two
    // blanks, then the name, hence more than 6 characters. An unwanted vendor clears the flag, so
    // its device lines are skipped.
    if (line[0] != '\t') {
      vendor = ascii_lower(line.substr(0, 4));
      in_wanted_vendor = line.size() > 6 && vendors.contains(vendor);
      if (in_wanted_vendor) names[vendor] = std::string(trim_ascii(line.substr(4)));
    } else if (in_wanted_vendor && line.size() > 7 && line[1] != '\t') {
      // Device lines have one leading tab, which moves the id to position 1 and the name past
      // position 5. A second tab marks a subsystem line, which the condition above excludes.
      const std::string key = vendor + ":" + ascii_lower(line.substr(1, 4));
      if (devices.contains(key)) names[key] = std::string(trim_ascii(line.substr(5)));
    }
  }
  return names;
}

}  // namespace

std::optional<GpuInfoDto> MainGpuCell::get(const HardwareSources& sources) {
  return get([&] { return detect_main_gpu(sources); });
}

// Both overloads share once_, so whichever call comes first decides the answer and later arguments
// are ignored. If `detect` throws, call_once leaves the flag unset and the next caller tries
// again. Reading gpu_ afterwards needs no lock, because call_once orders the write before every
// return.
std::optional<GpuInfoDto> MainGpuCell::get(const std::function<std::optional<GpuInfoDto>()>& detect) {
  std::call_once(once_, [&] { gpu_ = detect(); });
  return gpu_;
}

std::uint64_t read_total_ram_mb(const HardwareSources& sources) {
  const auto meminfo = read_small_file(sources.proc_root / "meminfo");
  return meminfo ? total_ram_mb_from_meminfo(*meminfo).value_or(0) : 0;
}

MainGpuCell& process_gpu_cell() {
  static MainGpuCell cell;
  return cell;
}

HardwareInfoDto build_hardware_info(const HardwareSources& sources, MainGpuCell& cell) {
  HardwareInfoDto info;
  info.total_ram_mb = read_total_ram_mb(sources);
  info.gpu = cell.get(sources);
  return info;
}

std::optional<GpuInfoDto> detect_main_gpu(const HardwareSources& sources) {
  ProcessCommand smi{.program = "nvidia-smi",
                     .args = {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"}};
  smi.timeout = sources.nvidia_smi_timeout;
  smi.max_output = 1 << 16;
  if (auto run = run_process(smi); run && run->exit_code == 0) {
    if (auto gpu = parse_nvidia_smi_gpu(make_valid_utf8(run->out))) return gpu;
  }

  std::vector<GpuInfoDto> adapters =
      collect_display_adapters(pci_display_adapter_names(sources.sys_root, sources.pci_ids));
  if (adapters.empty()) return std::nullopt;
  // Sorting uses the enum's own order, so reordering GpuVendor would change which adapter wins.
  // Stability keeps the PCI address order within one vendor.
  std::ranges::stable_sort(adapters, {}, &GpuInfoDto::vendor);
  return adapters.front();
}

std::optional<GpuInfoDto> parse_nvidia_smi_gpu(std::string_view output) {
  if (output.empty()) return std::nullopt;
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view memory = line.substr(comma + 1);
  memory = memory.substr(0, memory.find(','));
  // "NVIDIA GeForce RTX 4060, 8188" yields 8188; a non-numeric field such as "[N/A]" ends in no
  // result, and the caller goes on to sysfs.
  const auto vram = parse_unsigned(trim(memory));
  if (!vram) return std::nullopt;
  return GpuInfoDto{std::string(trim(line.substr(0, comma))), *vram, GpuVendor::Nvidia};
}

std::vector<std::string> pci_display_adapter_names(const fs::path& sys_root, const fs::path& pci_ids) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(sys_root / "bus" / "pci" / "devices", ec), end; !ec && it != end; it.increment(ec)) {
    folders.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice between equal adapters repeatable.
  std::ranges::sort(folders);

  std::vector<PciDevice> devices;
  for (const fs::path& folder : folders) {
    if (!is_display_class(folder / "class")) continue;
    auto vendor = pci_id(folder / "vendor");
    auto device = pci_id(folder / "device");
    if (vendor && device) devices.push_back({std::move(*vendor), std::move(*device)});
  }
  if (devices.empty()) return {};

  const auto names = pci_names(pci_ids, devices);
  std::vector<std::string> out;
  for (const PciDevice& d : devices) {
    const std::string hex = d.vendor + ":" + d.device;
    const auto vendor = names.find(d.vendor);
    const auto device = names.find(hex);
    // Three forms result: both names, vendor name plus hex pair, or the hex pair alone.
    std::string name =
        vendor == names.end() ? hex : vendor->second + " " + (device == names.end() ? hex : device->second);
    out.push_back(make_valid_utf8(name));
  }
  return out;
}

std::vector<GpuInfoDto> collect_display_adapters(const std::vector<std::string>& names) {
  std::vector<GpuInfoDto> out;
  for (const std::string& raw : names) {
    const std::string_view name = trim(raw);
    if (name.empty() || !is_physical_gpu_adapter(name)) continue;
    // Zero stands for unknown video memory, since sysfs supplied only a name; the suitability
    // check ignores it.
    out.push_back(GpuInfoDto{std::string(name), 0, gpu_vendor_from_name(name)});
  }
  return out;
}

GpuVendor gpu_vendor_from_name(std::string_view name) {
  const std::string lower = to_lower(name);
  auto has = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return lower.contains(w); });
  };
  if (has({"nvidia", "geforce", "rtx", "quadro"})) return GpuVendor::Nvidia;
  if (has({"amd", "radeon"})) return GpuVendor::Amd;
  if (has({"intel"})) return GpuVendor::Intel;
  return GpuVendor::Other;
}

bool is_physical_gpu_adapter(std::string_view name) {
  const std::string lower = to_lower(name);
  for (std::string_view word : {"basic display", "basic render", "remote", "virtual", "parsec", "citrix"}) {
    if (lower.contains(word)) return false;
  }
  return true;
}

std::optional<std::uint64_t> total_ram_mb_from_meminfo(std::string_view meminfo) {
  for (std::size_t pos = 0; pos < meminfo.size();) {
    // The min turns npos into the text's end, so a last line without a newline is still read.
    const auto end = std::min(meminfo.find('\n', pos), meminfo.size());
    std::string_view line = meminfo.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("MemTotal:")) continue;
    // 9 is the length of "MemTotal:". The line "MemTotal: 16384000 kB" becomes "16384000 kB", then
    // 16384000, and 16384000 >> 10 gives 16000 MiB.
    line = trim_ascii(line.substr(9));
    if (!line.ends_with("kB")) return std::nullopt;
    const auto kib = parse_unsigned(trim_ascii(line.substr(0, line.size() - 2)));
    if (!kib) return std::nullopt;
    return *kib >> 10;  // (KiB * 1024) >> 20, without the product's overflow
  }
  return std::nullopt;
}

}  // namespace bjw
