// What a user gets from installing: "cmake --install" lays out the binary,
// the man page, the completions and the docs; the .deb that cpack builds from
// the same tree installs with dpkg, works, and removes cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

const std::string kBuildDir = BRENVIK_BUILD_DIR;
const std::string kVersion = BRENVIK_VERSION;

// Every file the install lays out, relative to the prefix.
const std::vector<std::string> kInstalledFiles = {
    "bin/brenvik",
    "share/man/man1/brenvik.1.gz",
    "share/bash-completion/completions/brenvik",
    "share/zsh/vendor-completions/_brenvik",
    "share/fish/vendor_completions.d/brenvik.fish",
    "share/doc/brenvik/README.md",
    "share/doc/brenvik/copyright",
};

std::string versionLine() {
  RunResult r = run({kBuildDir + "/brenvik", "--version"});
  return r.out;
}

TEST(Install, LaysOutTheBinaryManPageCompletionsAndDocs) {
  TempDir prefix("brenvik-install-");
  RunResult r = run({"cmake", "--install", kBuildDir, "--prefix", prefix.path()}, {.timeout = 120s});
  ASSERT_EQ(r.status, 0) << describe(r);
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path())) {
    if (entry.is_regular_file()) found.push_back(std::filesystem::relative(entry.path(), prefix.path()));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = kInstalledFiles;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  EXPECT_EQ(::access(prefix.file("bin/brenvik").c_str(), X_OK), 0);
  EXPECT_EQ(readFile(prefix.file("share/doc/brenvik/copyright")), readFile(sourceDir() + "/LICENSE"));
  EXPECT_EQ(readFile(prefix.file("share/bash-completion/completions/brenvik")),
            readFile(sourceDir() + "/src/cmd/completions/brenvik.bash"));

  // The man page is the one in doc/, gzipped, and man finds it under the prefix.
  RunResult unzipped = run({"gzip", "-dc", prefix.file("share/man/man1/brenvik.1.gz")});
  EXPECT_EQ(unzipped.out, readFile(sourceDir() + "/doc/brenvik.1"));
  RunResult where = run({"man", "-w", "brenvik"}, {.env = {.set = {{"MANPATH", prefix.file("share/man")}}}});
  EXPECT_EQ(where.out, prefix.file("share/man/man1/brenvik.1.gz") + "\n") << describe(where);
}

// The man page renders without a warning from groff or man, and lexgrog (which
// builds man's whatis index) finds its NAME line.
TEST(ManPage, RendersCleanlyAndHasAName) {
  const std::string page = sourceDir() + "/doc/brenvik.1";
  RunResult rendered = run({"man", "--warnings", "-l", page},
                           {.env = {.set = {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", ""}}}});
  EXPECT_EQ(rendered.status, 0) << describe(rendered);
  EXPECT_EQ(rendered.err, "");
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "EXIT STATUS",
                              "ENVIRONMENT", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(rendered.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  // Every option of "brenvik ssh --help" is in the page.
  for (const char* option : {"--port", "--log", "--key", "--help", "--version"}) {
    EXPECT_NE(rendered.out.find(option), std::string::npos) << option;
  }
  RunResult name = run({"lexgrog", page});
  EXPECT_EQ(name.status, 0) << describe(name);
  EXPECT_EQ(name.out, page + ": \"brenvik - terminal dashboard for Caddy access logs over SSH\"\n");
}

// Removes the package when the test ends, however it ends.
class InstalledPackage {
 public:
  ~InstalledPackage() {
    if (installed_) run({"dpkg", "-r", "brenvik"}, {.timeout = 120s});
  }
  RunResult install(const std::string& deb) {
    installed_ = true;
    return run({"dpkg", "-i", deb}, {.timeout = 120s});
  }
  RunResult remove() {
    installed_ = false;
    return run({"dpkg", "-r", "brenvik"}, {.timeout = 120s});
  }

 private:
  bool installed_ = false;
};

bool packageInstalled() {
  RunResult r = run({"dpkg-query", "-W", "-f=${Status}", "brenvik"});
  return r.status == 0 && r.out.find("install ok installed") != std::string::npos;
}

TEST(DebianPackage, BuildsInstallsWorksAndRemoves) {
  if (::geteuid() != 0) GTEST_SKIP() << "installs a package with dpkg: runs as root only";
  if (packageInstalled()) GTEST_SKIP() << "a brenvik package is installed already; this test leaves it alone";

  TempDir out("brenvik-deb-");
  RunResult built =
      run({"cpack", "-G", "DEB", "--config", kBuildDir + "/CPackConfig.cmake", "-B", out.path()},
          {.timeout = 240s});
  ASSERT_EQ(built.status, 0) << describe(built);
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << "no .deb in " << out.path() << "\n" << built.out;

  struct Field {
    const char* name;
    std::string expected;  // exact, or a part of it when `part`
    bool part;
  };
  const Field fields[] = {
      {"Package", "brenvik", false},
      {"Version", kVersion, false},
      {"Section", "net", false},
      {"Maintainer", "the brenvik developers <", true},
      {"Depends", "libssh-4 (>= ", true},
      {"Description", "terminal dashboard for Caddy access logs over SSH", true},
  };
  for (const Field& f : fields) {
    RunResult value = run({"dpkg-deb", "-f", deb, f.name});
    ASSERT_EQ(value.status, 0) << describe(value);
    if (f.part) {
      EXPECT_NE(value.out.find(f.expected), std::string::npos) << f.name << ": " << value.out;
    } else {
      EXPECT_EQ(value.out, f.expected + "\n") << f.name;
    }
  }

  InstalledPackage package;
  RunResult installed = package.install(deb);
  ASSERT_EQ(installed.status, 0) << describe(installed);
  for (const auto& file : kInstalledFiles) {
    EXPECT_TRUE(fileExists("/usr/" + file)) << "/usr/" << file;
  }
  RunResult version = run({"/usr/bin/brenvik", "--version"});
  EXPECT_EQ(version.status, 0) << describe(version);
  EXPECT_EQ(version.out, versionLine());
  EXPECT_TRUE(version.out.starts_with("brenvik " + kVersion + " (libssh ")) << version.out;
  RunResult where = run({"man", "-w", "brenvik"}, {.env = {.unset = {"MANPATH"}}});
  EXPECT_EQ(where.out, "/usr/share/man/man1/brenvik.1.gz\n") << describe(where);
  // bash-completion loads the installed script on demand, by the command's name.
  RunResult completion = run({"bash", "--norc", "--noprofile", "-c",
                              ". /usr/share/bash-completion/completions/brenvik && complete -p brenvik"});
  EXPECT_EQ(completion.out, "complete -F _brenvik brenvik\n") << describe(completion);

  RunResult removed = package.remove();
  EXPECT_EQ(removed.status, 0) << describe(removed);
  EXPECT_FALSE(packageInstalled());
  for (const auto& file : kInstalledFiles) {
    EXPECT_FALSE(fileExists("/usr/" + file)) << "left behind: /usr/" << file;
  }
}

}  // namespace
}  // namespace brenvik::e2e
