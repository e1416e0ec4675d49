/*
 * Exercises the file helpers against a real file system, along with the error, text and digest
 * code they are used with. Tests that touch the disk work inside a TempDir and plant awkward
 * things there first, such as links, FIFOs, directories and oversized files, then check both the
 * returned status and what is left on disk. EnvGuard sets TMPDIR for a scope, which steers where
 * scratch_dir works. Failures are checked by message and cause, so the wording and nesting of
 * errors are part of what is fixed here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/atomic_file.hpp"
#include "tools/digest.hpp"
#include "tools/error.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;
using namespace vellix::tools;
using vellix::testing::EnvGuard;
using vellix::testing::TempDir;

namespace {
// "{prefix}-" and six characters of mkdtemp.
bool scratch_name_of(const fs::path& dir, const std::string& prefix) {
  const std::string name = dir.native();
  // Seven is the dash plus six characters: for the prefix "x" the name must be 8 long. The last
  // test rejects a template whose X characters were never filled in.
  return name.size() == prefix.size() + 7 && name.rfind(prefix + "-", 0) == 0 &&
         name.substr(prefix.size() + 1) != "XXXXXX";
}
}  // namespace

TEST(ScratchDir, NameAndBase) {
  {
    EnvGuard tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_base(), fs::path("/tmp"));
    auto dir = scratch_dir("vellix-unit-x");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(scratch_name_of(*dir, "/tmp/vellix-unit-x")) << *dir;
    // Removed by hand because this directory lies in /tmp, outside any TempDir.
    fs::remove_all(*dir);
  }
  TempDir t;
  {
    // A base that does not exist yet is created with the scratch directory.
    EnvGuard tmp("TMPDIR", (t / "not/yet").string());
    auto dir = scratch_dir("x");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(scratch_name_of(*dir, (t / "not/yet/x").string())) << *dir;
    EXPECT_TRUE(fs::is_directory(*dir));
  }
  {
    // An empty TMPDIR means the working directory.
    EnvGuard tmp("TMPDIR", "");
    // The working directory belongs to the whole process, so it is changed only around the call.
    // The result is a relative path, which is why the check below joins it to t after the old
    // directory is restored.
    const fs::path old = fs::current_path();
    fs::current_path(t.path());
    auto dir = scratch_dir("x");
    fs::current_path(old);
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(scratch_name_of(*dir, "x")) << *dir;
    EXPECT_TRUE(fs::is_directory(t / *dir));
  }
}

// In a shared TMPDIR, whatever stands at a name we could be expected to use
// (the old "{name}-{pid}", a link, a file) is neither used nor touched: each
// call makes a new directory of its own, closed to others.
TEST(ScratchDir, FreshAndPrivateWhateverWasPlanted) {
  TempDir t;
  EnvGuard tmp("TMPDIR", t.path().string());
  // The process id makes this a name another program could predict. The directory is filled and
  // opened to everyone, so reusing it would show up as a wrong mode or a directory that is not
  // empty.
  const fs::path planted = t / ("x-" + std::to_string(::getpid()));
  fs::create_directories(planted);
  vellix::testing::write_file(planted / "x-footprint.svg", "<svg onload=\"alert(1)\"/>");
  ::chmod(planted.c_str(), 0777);
  fs::create_directory_symlink(planted, t / "x-linked");
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    auto dir = scratch_dir("x");
    ASSERT_TRUE(dir.ok());
    EXPECT_TRUE(scratch_name_of(*dir, (t / "x").string())) << *dir;
    // Earlier directories still exist, so each round must find a name not yet taken.
    EXPECT_EQ(std::find(made.begin(), made.end(), *dir), made.end()) << *dir;
    made.push_back(*dir);
    struct stat st {};
    // lstat does not follow links, so a link to a directory would fail the S_ISDIR check instead
    // of passing as its target.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // 0700 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(fs::is_empty(*dir));
  }
  EXPECT_EQ(vellix::testing::read_file(planted / "x-footprint.svg"), "<svg onload=\"alert(1)\"/>");
  EXPECT_TRUE(fs::is_symlink(t / "x-linked"));
}

TEST(ScratchDir, FailureIsTheBareSystemError) {
  TempDir t;
  vellix::testing::write_file(t / "file", "");
  // The base is a regular file, so no directory can be made beneath it.
  EnvGuard tmp("TMPDIR", (t / "file").string());
  auto dir = scratch_dir("x");
  ASSERT_FALSE(dir.ok());
  // No context is wrapped around the failure: it has no inner cause, and its message is the
  // system's own text. A caller that wants the path in the message has to add it.
  EXPECT_EQ(dir.error().cause(), nullptr);
  ASSERT_TRUE(dir.error().os_error().has_value());
  EXPECT_EQ(dir.error().message(), dir.error().os_error()->message());
}

TEST(ScratchDir, NamesThatCouldEscapeAreRefused) {
  TempDir t;
  EnvGuard tmp("TMPDIR", (t / "base").string());
  fs::create_directories(t / "victim");
  vellix::testing::write_file(t / "victim/keep", "x");
  // The explicit length keeps the zero byte inside the last name. Passed on as a C string it would
  // end there, and "a" would be used in place of the name that was asked for.
  for (std::string name : {std::string("../victim"), std::string(""), std::string("a/b"),
                           std::string("a\0b", 3)}) {
    EXPECT_FALSE(scratch_dir(name).ok());
  }
  EXPECT_TRUE(fs::exists(t / "victim/keep"));
}

// The second argument is the number of bytes the rest of the file name takes, and both together
// may fill at most 255. A part of 225 with 30 beside it just fits and is kept whole.
TEST(FittingNamePart, KeptWhenItFitsShortenedAndDistinctWhenNot) {
  EXPECT_EQ(fitting_name_part("LM358", 30), "LM358");
  EXPECT_EQ(fitting_name_part(std::string(225, 'Q'), 30), std::string(225, 'Q'));  // 255 exactly
  // Both parts are 241 long and differ only in their last character, so cutting them to length
  // alone would give the same name twice.
  const std::string a = std::string(240, 'Q') + "A";
  const std::string b = std::string(240, 'Q') + "B";
  const std::string short_a = fitting_name_part(a, 30);
  EXPECT_EQ(short_a.size(), 255u - 30u);
  // The shortened part is 208 characters of the original, a '~' and 16 more that tell long parts
  // apart: 208 + 1 + 16 = 225.
  EXPECT_EQ(short_a.rfind(std::string(208, 'Q'), 0), 0u);
  EXPECT_EQ(short_a[208], '~');
  EXPECT_NE(short_a, fitting_name_part(b, 30));
  EXPECT_EQ(short_a, fitting_name_part(a, 30));  // the same part, the same name
}

TEST(ReadText, ContentAndErrors) {
  TempDir t;
  vellix::testing::write_file(t / "ok.txt", "h\xc3\xa9llo\n");
  auto ok = read_text(t / "ok.txt");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "h\xc3\xa9llo\n");

  // The byte 0xff never occurs in UTF-8, so the file can be read but its content is refused, under
  // the same outer message as a file that cannot be opened.
  vellix::testing::write_file(t / "bad.txt", "abc\xff");
  auto bad = read_text(t / "bad.txt");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "reading " + (t / "bad.txt").string());
  EXPECT_NE(bad.error().cause(), nullptr);

  auto missing = read_text(t / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "reading " + (t / "missing.txt").string());
  // Stops the test on null because the next line goes through the pointer.
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->os_error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(Sha256File, RegularFilesWithinTheLimitOnly) {
  TempDir t;
  vellix::testing::write_file(t / "abc", "abc");
  // Asserted, because if the FIFO were not made the check below would pass merely for a missing
  // file.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // A FIFO nobody writes to would block a plain open for ever.
  const auto fifo = sha256_file(t / "fifo", 1024);
  EXPECT_FALSE(fifo.ok());
  EXPECT_EQ(sha256_file(t / "abc", 1024).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The limit counts bytes and is enforced as an error: three bytes against a limit of two give no
  // digest, not the digest of a part.
  EXPECT_FALSE(sha256_file(t / "abc", 2).ok());
  EXPECT_FALSE(sha256_file(t / "missing", 1024).ok());
}

TEST(WriteText, TruncatesAndReportsFailures) {
  TempDir t;
  // The old text is longer than the new, so a write without truncation would leave "newuch longer
  // old content".
  vellix::testing::write_file(t / "f.txt", "a much longer old content");
  ASSERT_TRUE(write_text(t / "f.txt", "new").ok());
  EXPECT_EQ(vellix::testing::read_file(t / "f.txt"), "new");

  // A fixed umask makes the expected mode 0644 whatever the user's own setting is. It applies to
  // the whole process and is put back right after the write.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(write_text(t / "fresh.txt", "").ok());
  ::umask(old);
  EXPECT_EQ(fs::status(t / "fresh.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  auto dir_target = write_text(t.path(), "x");
  ASSERT_FALSE(dir_target.ok());
  EXPECT_EQ(dir_target.error().message(), "writing " + t.path().string());
}

TEST(ErrorChain, ContextKeepsTheCause) {
  // Built from the inside out: the system error comes first and each with_context wraps what it is
  // given, so the last text added is the first one read.
  ErrorChain e = with_context(with_context(ErrorChain::from_errno(ENOENT), "inner"), "outer");
  EXPECT_EQ(e.message(), "outer");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "inner");
  ASSERT_NE(e.cause()->cause(), nullptr);
  // Equality of error codes compares the category as well as the number. make_error_code gives the
  // generic category, so the same errno stored under the system category would not match.
  EXPECT_EQ(e.cause()->cause()->os_error(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.describe_chain(), "outer: inner: No such file or directory");
}

TEST(Utf8, ValidationAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // Each byte that cannot start or continue a character becomes one U+FFFD, so the surrogate ED A0
  // 80 gives three: A0 may not follow ED, and neither A0 nor 80 can start a character. A sequence
  // that began correctly and was cut short gives one for the whole piece, as E2 86 does.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xe2\x86\x92", true, "\xe2\x86\x92"},
      {"\xf0\x9f\x99\x82", true, "\xf0\x9f\x99\x82"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", false,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},     // above U+10FFFF
      {"a\xe2\x86", false, "a\xef\xbf\xbd"},  // truncated: one replacement
      {"\xe2\x86x", false, "\xef\xbf\xbdx"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

// A control encoded in two bytes has both shown, so U+009B becomes \xc2\x9b, while the no-break
// space U+00A0 just above that range stays. A backslash already in the text is not doubled, so the
// output is for reading and cannot be turned back into the input.
TEST(EscapeControls, EveryControlAndInvalidByteIsShownAsHex) {
  // Some literals are split in two because a hex escape takes every hex digit after it: "\x07b"
  // would be read as one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain — π", "plain — π"},
      {"a\x1b]0;t\x07" "b", "a\\x1b]0;t\\x07b"},
      {"\r\n\t", "\\x0d\\x0a\\x09"},
      {std::string("n\0l", 3), "n\\x00l"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "2J \xc2\x85", "c1 \\xc2\\x9b2J \\xc2\\x85"},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
      {"raw \x9b" "2J \xff", "raw \\x9b2J \\xff"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_controls(in), out) << out;
}

namespace {

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(WriteFileAtomic, WhatStandsAtTheNameIsReplacedOrKept) {
  struct Case {
    const char* name;
    // Puts something at dest before the write. The file outside stands for data elsewhere that a
    // link at dest leads to and that must not change.
    std::function<void(const fs::path& dest, const fs::path& outside)> plant;
    bool written;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"old file", [](const fs::path& d, const fs::path&) { vellix::testing::write_file(d, "old"); },
       true},
      {"symbolic link", [](const fs::path& d, const fs::path& o) { fs::create_symlink(o, d); },
       true},
      {"dangling link",
       [](const fs::path& d, const fs::path& o) { fs::create_symlink(o.string() + "-none", d); },
       true},
      {"hard link", [](const fs::path& d, const fs::path& o) { fs::create_hard_link(o, d); }, true},
      {"directory", [](const fs::path& d, const fs::path&) { fs::create_directory(d); }, false},
  };
  // Alone, and as one file of a batch put in place together.
  for (const bool batched : {false, true}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(batched ? "batched" : "alone");
    TempDir t;
    fs::create_directory(t / "lib");
    const fs::path outside = t / "outside";
    vellix::testing::write_file(outside, "keep me");
    const fs::path dest = t / "lib" / "out.svg";
    c.plant(dest, outside);
    AtomicBatch batch;
    const Status s = batched ? (batch.add(dest, "new").ok() ? batch.commit() : Status())
                             : write_file_atomic(dest, "new");
    EXPECT_EQ(s.ok(), c.written) << c.name;
    if (c.written) {
      // Looks at the entry itself without following it, so a link still standing at dest fails
      // even if its target is a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest))) << c.name;
      EXPECT_EQ(vellix::testing::read_file(dest), "new") << c.name;
    } else {
      EXPECT_EQ(s.error().message(), "writing " + dest.string()) << c.name;
    }
    // The hard link case shows why the file must be replaced: writing into it in place would
    // change outside as well, since both names share one file.
    EXPECT_EQ(vellix::testing::read_file(outside), "keep me") << c.name;
    EXPECT_FALSE(fs::exists(t / "outside-none")) << c.name;
    // Holds for the refused write too: the directory in the way is still there, and no temporary
    // file is left beside it.
    EXPECT_EQ(entries(t / "lib"), std::vector<std::string>{"out.svg"}) << c.name;
  }
  }
}

TEST(WriteFileAtomic, AFailedWriteIsNeverCommitted) {
  TempDir t;
  vellix::testing::write_file(t / "out.svg", "old");
  {
    // The inner scope ends the object's life before the checks, since its destructor does the
    // cleaning up.
    AtomicFile file(t / "out.svg");
    ASSERT_TRUE(file.write("partial").ok());
    // Dropped before commit: the old file stays, the temporary goes.
  }
  EXPECT_EQ(vellix::testing::read_file(t / "out.svg"), "old");
  EXPECT_EQ(entries(t.path()), std::vector<std::string>{"out.svg"});
}

TEST(AtomicBatch, EachFileIsOldOrNewAndNothingIsLeftBehind) {
  TempDir t;
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    fs::create_directory(t / ("c" + std::to_string(i)));
    files.push_back(t / ("c" + std::to_string(i)) / "state");
    vellix::testing::write_file(files.back(), "old");
  }
  {
    // Adding only stages the content. With no commit before the scope ends, every target keeps its
    // old text and the staged files are gone.
    AtomicBatch dropped;
    for (const auto& f : files) ASSERT_TRUE(dropped.add(f, "new").ok());
    EXPECT_EQ(dropped.size(), files.size());
  }
  for (const auto& f : files) {
    EXPECT_EQ(vellix::testing::read_file(f), "old");
    EXPECT_EQ(entries(f.parent_path()), std::vector<std::string>{"state"});
  }

  // A directory in the way of the middle file: the others are still placed,
  // and the failure names that file.
  fs::remove(files[1]);
  fs::create_directory(files[1]);
  AtomicBatch batch;
  for (const auto& f : files) ASSERT_TRUE(batch.add(f, "new").ok());
  const Status s = batch.commit();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "writing " + files[1].string());
  // A commit empties the batch even when it fails, so calling it again would not retry the middle
  // file.
  EXPECT_EQ(batch.size(), 0u);
  EXPECT_EQ(vellix::testing::read_file(files[0]), "new");
  EXPECT_EQ(vellix::testing::read_file(files[2]), "new");
  for (const auto& f : files) EXPECT_EQ(entries(f.parent_path()), std::vector<std::string>{"state"});

  // A file that cannot even be staged is not part of the batch.
  const Status missing = batch.add(t / "none" / "state", "new");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "writing " + (t / "none" / "state").string());
  EXPECT_EQ(batch.size(), 0u);
  // Committing an empty batch succeeds, so a caller need not check whether anything was staged.
  EXPECT_TRUE(batch.commit().ok());
}

TEST(JsonDepth, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    int depth;
    bool within;
  };
  // The limit is inclusive: 64 nested brackets pass at depth 64 and the 65th fails. The fourth
  // case has an escaped quote inside the string, which must not end it, or the three brackets
  // after it would count and exceed the depth of 1.
  const std::vector<Case> cases = {
      {R"({"a":[1,2]})", 2, true},
      {R"({"a":[[1]]})", 2, false},
      {R"({"a":"[[[[[["})", 1, true},
      {R"({"a":"\"[[["})", 1, true},
      {std::string(65, '['), 64, false},
      {std::string(64, '[') + std::string(64, ']'), 64, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_depth_within(c.text, c.depth), c.within) << c.text;
  }
}

TEST(ReadBytes, RefusesWhatIsNotARegularFileWithinItsLimit) {
  TempDir t;
  vellix::testing::write_file(t / "small", "12345");
  ::mkfifo((t / "fifo").c_str(), 0600);
  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    std::string error;  // empty: read whole
  };
  // A file of exactly the limit is read, and one byte more is an error rather than a shortened
  // result. The FIFO and the directory are turned away for their type, whatever the limit.
  const std::vector<Case> cases = {
      {"within", t / "small", 5, ""},
      {"over", t / "small", 4, "file is larger than the 4 bytes limit"},
      {"fifo", t / "fifo", 1024, "not a regular file"},
      {"directory", t.path(), 1024, "not a regular file"},
  };
  for (const Case& c : cases) {
    auto r = read_bytes(c.path, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(*r, "12345") << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // These messages carry no path, unlike those of read_text, so the caller has to say which
      // file was meant.
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}
