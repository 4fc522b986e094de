#include "llm/models/lmstudio.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_folders.h"

namespace bjw {
namespace {

namespace fs = std::filesystem;

class LmStudioFolder : public testing::Test {
 protected:
  void SetUp() override { folders_.profile = tmp_.path(); }
  fs::path root() const { return tmp_.path() / ".lmstudio" / "models"; }
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (const LocalModelFile& file : scan_lmstudio_models(folders_)) {
      names.push_back(file.path.lexically_relative(root()).string() + " " + std::to_string(file.size_mb));
      EXPECT_EQ(file.file_name, file.path.filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  test::TempDir tmp_;
  test::FixedAppFolders folders_;
};

TEST_F(LmStudioFolder, UsableFilesBySizeNameAndDepth) {
  test::write_sparse(root() / "o" / "r" / "exact.gguf", kMinLocalModelBytes);
  test::write_sparse(root() / "o" / "r" / "one-byte-less.gguf", kMinLocalModelBytes - 1);
  test::write_sparse(root() / "o" / "r" / "MODEL.GGUF", 4ull << 30);
  test::write_sparse(root() / "o" / "r" / "mmproj-model-f16.gguf", 1ull << 30);
  test::write_sparse(root() / "o" / "r" / "MMPROJ-Model.GGUF", 1ull << 30);
  test::write_sparse(root() / "o" / "r" / "model.gguf.part", 1ull << 30);
  test::write_sparse(root() / "o" / "r" / "model.safetensors", 1ull << 30);
  test::write_sparse(root() / "o" / "r" / "bad-\xff.gguf", 1ull << 30);
  test::write_sparse(root() / "top.gguf", 300ull << 20);
  test::write_sparse(root() / "a" / "b" / "c" / "three-below.gguf", 300ull << 20);
  test::write_sparse(root() / "a" / "b" / "c" / "d" / "four-below.gguf", 300ull << 20);
  // Named and sized as a model, but no GGUF file: an archive, an empty start, three bytes of the magic.
  test::write_sparse(root() / "o" / "r" / "archive.gguf", 1ull << 30, "PK\x03\x04");
  test::write_sparse(root() / "o" / "r" / "zeros.gguf", 1ull << 30, "");
  test::write_sparse(root() / "o" / "r" / "almost.gguf", 1ull << 30, "GGU");
  fs::create_directories(root() / "o" / "r" / "folder.gguf");
  fs::create_directories(tmp_.path() / "elsewhere" / "x");
  test::write_sparse(tmp_.path() / "elsewhere" / "x" / "linked.gguf", 500ull << 20);
  fs::create_directory_symlink(tmp_.path() / "elsewhere", root() / "link");

  EXPECT_EQ(listed(), (std::vector<std::string>{"a/b/c/three-below.gguf 300", "link/x/linked.gguf 500",
                                                "o/r/MODEL.GGUF 4096", "o/r/exact.gguf 200", "top.gguf 300"}));

  std::vector<LocalModelFile> shallow;
  scan_gguf_dir(root(), 1, shallow);
  ASSERT_EQ(shallow.size(), 1u);
  EXPECT_EQ(shallow[0], (LocalModelFile{root() / "top.gguf", "top.gguf", 300}));
  scan_gguf_dir(root(), 0, shallow);
  EXPECT_EQ(shallow.size(), 1u);
}

TEST_F(LmStudioFolder, CatalogueFileAtItsPlaceOrFoundByTheSearch) {
  const CatalogModel& qwen = *find_catalog_model("qwen2.5-3b-q4");
  EXPECT_EQ(find_catalog_model_in_lmstudio(qwen, folders_), std::nullopt);

  const fs::path elsewhere = root() / "someone" / "qwen-mirror" / "QWEN2.5-3B-Instruct-Q4_K_M.GGUF";
  test::write_file(elsewhere, "GGUF");
  EXPECT_EQ(find_catalog_model_in_lmstudio(qwen, folders_), elsewhere);

  const fs::path at_place = root() / "Qwen" / "Qwen2.5-3B-Instruct-GGUF" / "qwen2.5-3b-instruct-q4_k_m.gguf";
  test::write_file(at_place, "GGUF");
  EXPECT_EQ(find_catalog_model_in_lmstudio(qwen, folders_), at_place);

  // A copy at its place that is no GGUF file is passed over for the one found by name.
  test::write_file(at_place, "<html>");
  EXPECT_EQ(find_catalog_model_in_lmstudio(qwen, folders_), elsewhere);
  test::write_file(elsewhere, "GGU");
  EXPECT_EQ(find_catalog_model_in_lmstudio(qwen, folders_), std::nullopt);

  const CatalogModel& gemma = *find_catalog_model("gemma4-26b-a4b-q4");
  fs::create_directories(root() / "lmstudio-community" / "gemma-4-26B-A4B-it-GGUF" / "gemma-4-26B-A4B-it-Q4_K_M.gguf");
  EXPECT_EQ(find_catalog_model_in_lmstudio(gemma, folders_), std::nullopt) << "a folder of the file's name";
}

TEST_F(LmStudioFolder, NameSearchIgnoresAsciiCaseOnly) {
  test::write_file(root() / "a" / "b" / "c" / "Grün-Modell.gguf", "x");
  test::write_file(root() / "a" / "b" / "c" / "d" / "deep.gguf", "x");
  EXPECT_EQ(find_file_by_name(root(), "GRüN-MODELL.GGUF", 4), root() / "a" / "b" / "c" / "Grün-Modell.gguf");
  EXPECT_EQ(find_file_by_name(root(), "GRÜN-MODELL.GGUF", 4), std::nullopt) << "Ü is no ASCII letter";
  EXPECT_EQ(find_file_by_name(root(), "deep.gguf", 4), std::nullopt) << "four levels below the root";
  EXPECT_EQ(find_file_by_name(root(), "deep.gguf", 5), root() / "a" / "b" / "c" / "d" / "deep.gguf");
}

TEST_F(LmStudioFolder, NoFolderOrNoProfileFindsNothing) {
  EXPECT_EQ(lmstudio_model_roots(folders_), std::vector<fs::path>{root()});
  EXPECT_TRUE(scan_lmstudio_models(folders_).empty());
  test::FixedAppFolders no_profile;
  EXPECT_TRUE(lmstudio_model_roots(no_profile).empty());
  EXPECT_TRUE(scan_lmstudio_models(no_profile).empty());
  EXPECT_EQ(find_catalog_model_in_lmstudio(catalog_models()[0], no_profile), std::nullopt);
}

}  // namespace
}  // namespace bjw
