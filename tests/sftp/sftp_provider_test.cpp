// What the sftp provider adds to the conformance rows: the authority it accepts, the host
// keys it refuses, its settings, and what a connection lost midway leaves behind.

#include "../support/item_io.hpp"
#include "../support/sftp_server.hpp"
#include "../support/shell.hpp"
#include "../support/temporary_folder.hpp"

#include <foundation/storage/systems/standard_storage_system.hpp>

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <fl/i18n/i18n.hpp>

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace p = foundation::storage::provider;
namespace sftp = foundation::storage::providers::sftp;
using p::ErrorCode;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

/// The failure `action` raises; fails the test when it raises none.
template <class Action>
p::Exception failureOf(Action&& action) {
  try {
    action();
  } catch (p::Exception const& e) {
    return e;
  }
  ADD_FAILURE() << "no failure";
  return p::Exception(ErrorCode::Unknown, p::StorageIRI());
}

TEST(SftpAuthority, RefusesPasswordsAndMalformedAuthorities) {
  auto withPassword = failureOf([] { sftp::SftpProvider(u"alice:hunter2@example.org"); });
  EXPECT_EQ(withPassword.getErrorCode(), ErrorCode::InvalidLocation);
  EXPECT_EQ(std::string(withPassword.what()).find("hunter2"), std::string::npos) << withPassword.what();

  for (auto authority : {u"host:0", u"host:65536", u"host:22x", u"@host", u"alice@", u"[::1", u"[::1]x"})
    EXPECT_EQ(failureOf([&] { sftp::SftpProvider{authority}; }).getErrorCode(), ErrorCode::InvalidLocation)
        << std::string(authority, authority + std::char_traits<char16_t>::length(authority));
  // Nothing connects before the first operation.
  EXPECT_NO_THROW(sftp::SftpProvider(u"alice@[::1]:2200"));
  EXPECT_NO_THROW(sftp::SftpProvider(u"an-alias-from-ssh-config"));
}

class SftpServerTest : public ::testing::Test {
protected:
  void SetUp() override { SKIP_WITHOUT_SFTP(); }

  /// The SHA256 fingerprint of the test server's host key, as ssh-keygen prints it.
  static std::string serverFingerprint() {
    auto command =
        "ssh-keygen -l -E sha256 -f " + testsupport::quote(testsupport::sftpVariable("VFS_SFTP_KNOWN_HOSTS"));
    std::string line;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
      ::pclose(pipe);
    }
    std::istringstream words(line);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
  }

  /// A known_hosts that gives the test server's name a freshly made key of the same type.
  std::string knownHostsWithAnotherKey() const {
    auto key = scratch_.path() / "other_key";
    auto command = "ssh-keygen -q -t ed25519 -N '' -f " + testsupport::quote(key.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::istringstream publicKey(testsupport::readFile(key.string() + ".pub"));
    std::string type, blob;
    publicKey >> type >> blob;
    auto file = scratch_.path() / "known_hosts";
    testsupport::writeFile(file, "[" + testsupport::sftpVariable("VFS_SFTP_HOST") + "]:" +
                                     testsupport::sftpVariable("VFS_SFTP_PORT") + " " + type + " " + blob + "\n");
    return file.string();
  }

  testsupport::TemporaryFolder scratch_{"vfs-sftp-test"};
};

TEST_F(SftpServerTest, RefusesAChangedOrUnknownHostKeyNamingTheHostAndFingerprint) {
  auto settings = testsupport::sftpTestSettings();
  settings.knownHostsFile = knownHostsWithAnotherKey();
  auto changed =
      failureOf([&] { testsupport::makeSftpProvider(settings)->exists(testsupport::uniqueSftpFolder("x").iri); });
  EXPECT_EQ(changed.getErrorCode(), ErrorCode::PermissionDenied);
  std::string message = changed.what();
  EXPECT_NE(message.find("changed"), std::string::npos) << message;
  EXPECT_NE(message.find(testsupport::sftpVariable("VFS_SFTP_HOST")), std::string::npos) << message;
  EXPECT_NE(message.find(serverFingerprint()), std::string::npos) << message << " lacks " << serverFingerprint();

  settings.knownHostsFile = (scratch_.path() / "empty_known_hosts").string();
  testsupport::writeFile(settings.knownHostsFile, "");
  auto unknown =
      failureOf([&] { testsupport::makeSftpProvider(settings)->exists(testsupport::uniqueSftpFolder("x").iri); });
  EXPECT_EQ(unknown.getErrorCode(), ErrorCode::PermissionDenied);
  message = unknown.what();
  EXPECT_NE(message.find("unknown"), std::string::npos) << message;
  EXPECT_NE(message.find(serverFingerprint()), std::string::npos) << message;
  // Nothing was learnt: the key is still unknown.
  EXPECT_EQ(testsupport::readFile(settings.knownHostsFile), "");
}

TEST_F(SftpServerTest, TakesItsKeyFilesFromConfigurationAndRefusesUnknownKeys) {
  auto provider = testsupport::makeSftpProvider({{}, {}, "/dev/null"});
  auto folder = testsupport::uniqueSftpFolder("configured");
  boost::property_tree::ptree settings;
  settings.put("knownHostsFile", testsupport::sftpVariable("VFS_SFTP_KNOWN_HOSTS"));
  settings.put("identityFile", testsupport::sftpVariable("VFS_SFTP_IDENTITY"));
  provider->configure(folder.iri, settings);
  provider->createFolder(folder.iri);
  EXPECT_TRUE(provider->folderExists(folder.iri));
  provider->removeFolder(folder.iri);

  boost::property_tree::ptree unknown;
  unknown.put("password", "never");
  EXPECT_EQ(failureOf([&] { provider->configure(folder.iri, unknown); }).getErrorCode(), ErrorCode::InvalidLocation);
}

TEST_F(SftpServerTest, HonoursHostAliasesUsersPortsAndKeysOfTheSshConfiguration) {
  auto config = scratch_.path() / "ssh_config";
  testsupport::writeFile(config, "Host vfs-test-alias\n  HostName " + testsupport::sftpVariable("VFS_SFTP_HOST") +
                                     "\n  Port " + testsupport::sftpVariable("VFS_SFTP_PORT") + "\n  User " +
                                     testsupport::sftpVariable("VFS_SFTP_USER") + "\n  IdentityFile " +
                                     testsupport::sftpVariable("VFS_SFTP_IDENTITY") + "\n  UserKnownHostsFile " +
                                     testsupport::sftpVariable("VFS_SFTP_KNOWN_HOSTS") + "\n");
  auto provider = std::make_shared<sftp::SftpProvider>(u"vfs-test-alias", sftp::SftpSettings{{}, {}, config.string()});
  auto folder = testsupport::uniqueSftpFolder("aliased").path;
  p::StorageIRI location(u"sftp://vfs-test-alias" + std::u16string(folder.begin(), folder.end()));
  provider->createFolder(location);
  EXPECT_TRUE(provider->folderExists(location));
  provider->removeFolder(location);
}

// The test server serves this machine's own file system, so what it reports can be
// checked against the local view of the same files.
TEST_F(SftpServerTest, ReportsTheServersFileSystemAndKeepsPermissionsAcrossCommits) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("local-view");
  provider->createFolder(folder.iri);

  auto info = provider->getProviderStorageInfo(folder.iri);
  struct statvfs local {};
  ASSERT_EQ(::statvfs(folder.path.c_str(), &local), 0);
  EXPECT_EQ(info.totalBytes, std::uint64_t(local.f_frsize) * local.f_blocks);
  EXPECT_GT(info.availableBytes, 0u);

  p::StorageItem file(provider, p::StorageIRI(folder.iri, u"kept-mode.txt"));
  writeFile(file, "old");
  auto const path = std::filesystem::path(folder.path) / "kept-mode.txt";
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  auto stream = file.openTransactionalStream({});
  stream->write("new", 3);
  stream->close();
  EXPECT_EQ(testsupport::readFile(path), "new");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
  provider->removeFolderRecursively(folder.iri);
}

// One session serves every thread: requests of different threads never interleave on it.
TEST_F(SftpServerTest, ServesManyThreadsThroughOneSession) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("threads");
  provider->createFolder(folder.iri);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      p::StorageItem file(provider, p::StorageIRI(folder.iri, u"thread" + std::u16string(1, char16_t(u'0' + t))));
      std::string const bytes(100 * 1024 + t, static_cast<char>('a' + t));
      for (int round = 0; round < 5; ++round) {
        auto stream = file.openTransactionalStream({});
        stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream->close();
        if (readFile(file) != bytes) ++wrong;
        provider->listAll(folder.iri, u"");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  provider->removeFolderRecursively(folder.iri);
}

TEST_F(SftpServerTest, ReadsServeEveryByteWhetherSequentialRandomOrInterleavedWithAnotherReader) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("reads");
  provider->createFolder(folder.iri);
  p::StorageItem file(provider, p::StorageIRI(folder.iri, u"data"));
  std::string bytes(3 * 1024 * 1024 + 4321, '\0'); // several read windows and a short tail
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  writeFile(file, bytes);

  // Two readers of one session take turns: each one's answers must not be lost to the other.
  auto first = file.openReadOnlyStream();
  auto second = file.openReadOnlyStream();
  std::string gotFirst, gotSecond;
  char buffer[5000];
  for (bool more = true; more;) {
    more = false;
    for (auto [stream, got] : {std::pair{first.get(), &gotFirst}, std::pair{second.get(), &gotSecond}}) {
      auto n = stream->read(buffer, sizeof buffer);
      got->append(buffer, static_cast<std::size_t>(n));
      more = more || n > 0;
    }
  }
  EXPECT_TRUE(gotFirst == bytes);
  EXPECT_TRUE(gotSecond == bytes);

  // Back and forth, across window edges and past the end.
  for (std::size_t at :
       std::vector<std::size_t>{2 * 1024 * 1024 - 10, 17, bytes.size() - 3, 65536 * 5 - 1, bytes.size() + 10}) {
    first->seek(static_cast<std::streamoff>(at), std::ios_base::beg);
    auto n = first->read(buffer, 20);
    auto expected = at < bytes.size() ? bytes.substr(at, 20) : std::string();
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<std::streamsize>(n, 0))),
              expected.substr(0, static_cast<std::size_t>(std::max<std::streamsize>(n, 0))))
        << "at " << at;
    EXPECT_EQ(n > 0, at < bytes.size()) << "at " << at;
  }
  first.reset();
  second.reset();
  provider->removeFolderRecursively(folder.iri);
}

TEST_F(SftpServerTest, TheStandardSystemServesSftpLocations) {
  foundation::storage::systems::StandardStorageSystem system;
  auto folder = testsupport::uniqueSftpFolder("standard");
  auto provider = system.buildProvider(folder.iri);
  boost::property_tree::ptree settings;
  settings.put("knownHostsFile", testsupport::sftpVariable("VFS_SFTP_KNOWN_HOSTS"));
  settings.put("identityFile", testsupport::sftpVariable("VFS_SFTP_IDENTITY"));
  settings.put("configFile", "/dev/null");
  provider->configure(folder.iri, settings);
  provider->createFolder(folder.iri);
  EXPECT_EQ(system.buildProvider(p::StorageIRI(folder.iri, u"x")), provider); // one per authority
  EXPECT_TRUE(provider->folderExists(folder.iri));
  provider->removeFolder(folder.iri);

  EXPECT_EQ(failureOf([&] { system.buildProvider(p::StorageIRI(u"sftp:///tmp")); }).getErrorCode(),
            ErrorCode::InvalidLocation);
  EXPECT_EQ(failureOf([&] { system.buildProvider(p::StorageIRI(u"sftp://me:secret@host/tmp")); }).getErrorCode(),
            ErrorCode::InvalidLocation);
}

/// Kills the server's processes serving connections (not its listener), as a server that
/// crashes mid-transfer, and waits until they are gone.
void killConnections() {
  auto const listener = std::stoi(testsupport::readFile(testsupport::sftpVariable("VFS_SFTP_PIDFILE")));
  std::vector<int> found;
  std::vector<int> pending{listener};
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    std::istringstream children(
        testsupport::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (int child; children >> child;) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  ASSERT_FALSE(found.empty()) << "no connection to the server is open";
  for (int pid : found) ::kill(pid, SIGKILL);
  for (int pid : found)
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(SftpServerTest, AServerKilledMidTransferLeavesTheOldFileAndTheNextCallReconnects) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("killed");
  provider->createFolder(folder.iri);
  p::StorageItem file(provider, p::StorageIRI(folder.iri, u"data.txt"));
  writeFile(file, "old contents");

  auto stream = file.openTransactionalStream({});
  std::string const chunk(256 * 1024, 'n');
  stream->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  killConnections();
  EXPECT_THROW(
      {
        for (int i = 0; i < 4; ++i) stream->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        stream->close();
      },
      p::ByteStreamFailure);
  stream.reset();

  // The next calls connect again, changes included, and remove the abandoned temporary file.
  EXPECT_EQ(readFile(file), "old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
  p::StorageItem made(provider, p::StorageIRI(folder.iri, u"made"));
  made.createFolder();
  EXPECT_TRUE(made.folderExists());

  auto reading = file.openReadOnlyStream();
  killConnections();
  char byte = 0;
  try {
    reading->read(&byte, 1);
    ADD_FAILURE() << "a read on a lost connection succeeded";
  } catch (p::ByteStreamFailure const& e) {
    EXPECT_EQ(e.getErrorCode(), ErrorCode::IOError) << e.what();
  }
  reading.reset();
  EXPECT_EQ(readFile(file), "old contents");
  provider->removeFolderRecursively(folder.iri);
}

TEST_F(SftpServerTest, CommitWithoutReplacingNeverReplacesAndCreateFileIsExclusive) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("exclusive");
  provider->createFolder(folder.iri);
  p::StorageItem file(provider, p::StorageIRI(folder.iri, u"f.txt"));

  auto first = file.openTransactionalStream({});
  first->write("first", 5);
  auto second = file.openTransactionalStream({});
  second->write("second", 6);
  first->close(p::StreamClosePolicy::CommitWithoutReplacing);
  try {
    second->close(p::StreamClosePolicy::CommitWithoutReplacing);
    ADD_FAILURE() << "the second commit replaced the first";
  } catch (p::ByteStreamFailure const& e) {
    EXPECT_EQ(e.getErrorCode(), ErrorCode::ResourceAlreadyExists) << e.what();
  }
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(failureOf([&] { file.createFile(); }).getErrorCode(), ErrorCode::ResourceAlreadyExists);
  // No temporary file stays behind.
  auto names = provider->listAllNamesOnly(folder.iri, u"");
  int count = 0;
  while (names->hasNext()) {
    names->next();
    ++count;
  }
  EXPECT_EQ(count, 1);
  provider->removeFolderRecursively(folder.iri);
}

/// The names a listing delivers, in order; `attributed` counts the entries that carry attributes.
std::vector<std::u16string> namesOf(std::unique_ptr<p::IFolderEntryIterator> cursor, int* attributed = nullptr) {
  std::vector<std::u16string> names;
  while (cursor->hasNext()) {
    cursor->next();
    auto const& entry = cursor->current();
    names.push_back(entry.getName());
    if (attributed && (entry.getFileAttributes() || entry.getFolderAttributes())) ++*attributed;
  }
  return names;
}

// A link to a folder is listed, never entered: a walk stays inside its tree, ends on a link
// cycle, and removing the tree removes the link, not what it points at.
TEST_F(SftpServerTest, RecursiveListingAndRemovalNeverFollowLinksToFolders) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("links");
  namespace fs = std::filesystem;
  fs::path const root(folder.path);
  fs::create_directories(root / "outside" / "inner");
  testsupport::writeFile(root / "outside" / "inner" / "keep.txt", "keep");
  fs::create_directories(root / "tree" / "sub");
  testsupport::writeFile(root / "tree" / "sub" / "f.txt", "f");
  fs::create_directory_symlink("../../outside", root / "tree" / "sub" / "away");
  fs::create_directory_symlink(".", root / "tree" / "loop");
  p::StorageIRI const tree(folder.iri, u"tree");

  auto sorted = [](std::vector<std::u16string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::u16string> const expected{u"loop", u"sub", u"sub/away", u"sub/f.txt"};
  int attributed = 0;
  EXPECT_EQ(sorted(namesOf(provider->listAllRecursiveNamesOnly(tree, u""), &attributed)), expected);
  EXPECT_EQ(attributed, 0); // names only, though the walk itself needs the attributes
  auto withAttributes = provider->listAllRecursive(tree, u"");
  int links = 0, entries = 0;
  while (withAttributes->hasNext()) {
    withAttributes->next();
    auto const& entry = withAttributes->current();
    ASSERT_TRUE(entry.getFileAttributes() || entry.getFolderAttributes()) << fl::i18n::to_utf8(entry.getName());
    ++entries;
    if (entry.getFolderAttributes() && entry.getFolderAttributes()->isSymlink()) ++links;
  }
  EXPECT_EQ(entries, 4);
  EXPECT_EQ(links, 2);

  // The link itself is no folder to empty.
  EXPECT_EQ(failureOf([&] { provider->removeFolderRecursively(p::StorageIRI(tree, u"sub/away")); }).getErrorCode(),
            ErrorCode::ResourceNotFound);
  EXPECT_EQ(testsupport::readFile(root / "outside" / "inner" / "keep.txt"), "keep");
  provider->removeFolderRecursively(tree);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
  EXPECT_EQ(testsupport::readFile(root / "outside" / "inner" / "keep.txt"), "keep");
  provider->removeFolderRecursively(folder.iri);
}

// The temporary file of a transaction sits beside the file: its name must stay legal for
// the longest legal name, and none may stay visible after the commit.
TEST_F(SftpServerTest, WritesTransactionallyToNamesUpToTheLongestLegalOne) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("long-names");
  provider->createFolder(folder.iri);
  std::vector<std::u16string> const names{std::u16string(255, u'n'), std::u16string(127, u'\u00e9'),
                                          u"line\nbreak %41 \U0001F600"};
  for (auto const& name : names) {
    p::StorageItem file(provider, p::StorageIRI(folder.iri, name));
    auto stream = file.openTransactionalStream({});
    stream->write("new", 3);
    stream->close();
    EXPECT_EQ(readFile(file), "new") << fl::i18n::to_utf8(name);
  }
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  auto listed = namesOf(provider->listAllNamesOnly(folder.iri, u""));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, sorted);
  provider->removeFolderRecursively(folder.iri);
}

// Someone else removing part of a tree while it is removed is no failure: what vanished
// meanwhile needs no removing. Only the tree itself must be there to begin with.
TEST_F(SftpServerTest, RemovesATreeWhosePartsVanishMeanwhile) {
  auto provider = testsupport::makeSftpProvider();
  auto folder = testsupport::uniqueSftpFolder("vanishing");
  namespace fs = std::filesystem;
  for (int round = 0; round < 3; ++round) {
    fs::path const tree = fs::path(folder.path) / ("tree" + std::to_string(round));
    for (int d = 0; d < 8; ++d) {
      fs::create_directories(tree / ("d" + std::to_string(d)));
      for (int f = 0; f < 30; ++f)
        testsupport::writeFile(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
    }
    // The walk takes the folders last to first; this takes them first to last, so they meet.
    std::thread remover([&] {
      for (int d = 0; d < 8; ++d) {
        for (int f = 0; f < 30; ++f) {
          std::error_code ignored;
          fs::remove(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), ignored);
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        std::error_code ignored;
        fs::remove(tree / ("d" + std::to_string(d)), ignored);
      }
    });
    p::StorageIRI const iri(folder.iri, fl::i18n::to_ustring(tree.filename().string()));
    EXPECT_NO_THROW(provider->removeFolderRecursively(iri)) << "round " << round;
    remover.join();
    EXPECT_FALSE(fs::exists(tree)) << "round " << round;
  }
  EXPECT_EQ(failureOf([&] { provider->removeFolderRecursively(p::StorageIRI(folder.iri, u"tree0")); }).getErrorCode(),
            ErrorCode::ResourceNotFound);
  provider->removeFolderRecursively(folder.iri);
}

} // namespace
