#include "testing/power_cut_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "testing/temp_dir.h"

namespace {

using platform::FileOpenMode;
using platform::IFile;
using testing_support::PowerCutChoice;
using testing_support::PowerCutFileSystem;
using testing_support::PowerCutState;
using testing_support::TempDir;

using Files = std::map<std::string, std::string>;

PowerCutState State(Files files, std::set<std::string> directories = {}) {
    return PowerCutState{std::move(files), std::move(directories)};
}

std::string Show(const PowerCutState& state) {
    std::string text = "{";
    for (const auto& d : state.directories) text += " " + d + "/";
    for (const auto& [path, bytes] : state.files) text += " " + path + "=\"" + bytes + "\"";
    return text + " }";
}

std::string Show(const std::set<PowerCutState>& states) {
    std::string text;
    for (const auto& s : states) text += Show(s) + "\n";
    return text;
}

// Opens `name` under the root, writes each piece in turn at the end, closes; syncs the
// file after the writes when `sync`.
void WriteThrough(PowerCutFileSystem& fs, const TempDir& dir, const std::string& name,
                  FileOpenMode mode, const std::vector<std::string>& pieces, bool sync) {
    std::unique_ptr<IFile> file;
    ASSERT_EQ(fs.Open(dir / name, mode, file), 0);
    uint64_t offset = 0;
    for (const std::string& piece : pieces) {
        ASSERT_EQ(file->WriteAt(offset, piece.data(), piece.size()), 0);
        offset += piece.size();
    }
    if (sync) {
        ASSERT_EQ(file->Sync(), 0);
    }
    ASSERT_EQ(file->Close(), 0);
}

struct History {
    const char* name;
    Files before;                      // written before the wrapper is made
    std::vector<std::string> folders;  // made before the wrapper, too
    std::function<void(PowerCutFileSystem&, const TempDir&)> run;
    std::set<PowerCutState> allowed;  // every state a cut right after `run` may leave
};

const FileOpenMode kCreate = FileOpenMode::kCreateReadWrite;

// Each history is cut after its last operation; the model must allow exactly the states
// listed: no loss it should allow is missed, none it must not allow happens.
TEST(PowerCutModel, AllowsExactlyTheLossesOfAPowerCut) {
    const std::vector<History> histories = {
        {"unsynced writes are lost in whole or as a prefix",
         {},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "a", kCreate, {}, false);
             ASSERT_EQ(fs.SyncDirectory(d.path().string()), 0);
             WriteThrough(fs, d, "a", FileOpenMode::kReadWrite, {"ab", "cd"}, false);
         },
         {State({{"a", ""}}), State({{"a", "ab"}}), State({{"a", "abcd"}})}},
        {"synced writes stay, later ones may go",
         {{"a", ""}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "a", FileOpenMode::kReadWrite, {"ab"}, true);
             std::unique_ptr<IFile> file;
             ASSERT_EQ(fs.Open(d / "a", FileOpenMode::kReadWrite, file), 0);
             ASSERT_EQ(file->WriteAt(2, "cd", 2), 0);
         },
         {State({{"a", "ab"}}), State({{"a", "abcd"}})}},
        {"a new file, synced but not its directory, may vanish",
         {},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "a", kCreate, {"x"}, true);
         },
         {State({}), State({{"a", "x"}})}},
        {"replacing by rename without a directory sync may bring back the old file",
         {{"t", "old"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "t.part", kCreate, {"new"}, true);
             ASSERT_EQ(fs.Rename(d / "t.part", d / "t"), 0);
         },
         {State({{"t", "old"}}), State({{"t", "old"}, {"t.part", "new"}}), State({{"t", "new"}})}},
        {"replacing by rename and a directory sync keeps the new file",
         {{"t", "old"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "t.part", kCreate, {"new"}, true);
             ASSERT_EQ(fs.Rename(d / "t.part", d / "t"), 0);
             ASSERT_EQ(fs.SyncDirectory(d.path().string()), 0);
         },
         {State({{"t", "new"}})}},
        {"a rename synced before the data may leave the target empty",
         {{"t", "old"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "t.part", kCreate, {"new"}, false);
             ASSERT_EQ(fs.Rename(d / "t.part", d / "t"), 0);
             ASSERT_EQ(fs.SyncDirectory(d.path().string()), 0);
         },
         {State({{"t", ""}}), State({{"t", "new"}})}},
        {"a removal without a directory sync may be undone",
         {{"a", "x"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) { ASSERT_EQ(fs.Remove(d / "a"), 0); },
         {State({}), State({{"a", "x"}})}},
        {"a removal with a directory sync stays",
         {{"a", "x"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             ASSERT_EQ(fs.Remove(d / "a"), 0);
             ASSERT_EQ(fs.SyncDirectory(d.path().string()), 0);
         },
         {State({})}},
        {"an unsynced size change may be undone",
         {{"a", "hello"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             std::unique_ptr<IFile> file;
             ASSERT_EQ(fs.Open(d / "a", FileOpenMode::kReadWrite, file), 0);
             ASSERT_EQ(file->SetSize(2), 0);
         },
         {State({{"a", "hello"}}), State({{"a", "he"}})}},
        {"a synced size change stays",
         {{"a", "hello"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             std::unique_ptr<IFile> file;
             ASSERT_EQ(fs.Open(d / "a", FileOpenMode::kReadWrite, file), 0);
             ASSERT_EQ(file->SetSize(7), 0);
             ASSERT_EQ(file->Sync(), 0);
         },
         {State({{"a", std::string("hello\0\0", 7)}})}},
        {"creating over an existing file truncates it, undone like any size change",
         {{"a", "old"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             WriteThrough(fs, d, "a", kCreate, {"n"}, false);
         },
         {State({{"a", "old"}}), State({{"a", ""}}), State({{"a", "n"}})}},
        {"a rename between directories needs both synced: only the target's is not enough",
         {{"d1/f", "x"}},
         {"d1", "d2"},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             ASSERT_EQ(fs.Rename(d / "d1/f", d / "d2/f"), 0);
             ASSERT_EQ(fs.SyncDirectory(d / "d2"), 0);
         },
         {State({{"d1/f", "x"}}, {"d1", "d2"}), State({{"d2/f", "x"}}, {"d1", "d2"})}},
        {"a rename between directories with both synced stays",
         {{"d1/f", "x"}},
         {"d1", "d2"},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             ASSERT_EQ(fs.Rename(d / "d1/f", d / "d2/f"), 0);
             ASSERT_EQ(fs.SyncDirectory(d / "d2"), 0);
             ASSERT_EQ(fs.SyncDirectory(d / "d1"), 0);
         },
         {State({{"d2/f", "x"}}, {"d1", "d2"})}},
        {"a directory sync made before the rename does not count",
         {{"t", "old"}, {"t.part", "new"}},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             ASSERT_EQ(fs.SyncDirectory(d.path().string()), 0);
             ASSERT_EQ(fs.Rename(d / "t.part", d / "t"), 0);
         },
         {State({{"t", "old"}, {"t.part", "new"}}), State({{"t", "new"}})}},
        {"a new directory not synced in its parent takes its synced files with it",
         {},
         {},
         [](PowerCutFileSystem& fs, const TempDir& d) {
             ASSERT_EQ(fs.CreateDirectory(d / "d"), 0);
             WriteThrough(fs, d, "d/f", kCreate, {"x"}, true);
             ASSERT_EQ(fs.SyncDirectory(d / "d"), 0);
         },
         {State({}), State({{"d/f", "x"}}, {"d"})}},
    };
    for (const History& h : histories) {
        SCOPED_TRACE(h.name);
        TempDir dir("qg_power_cut");
        for (const std::string& folder : h.folders) std::filesystem::create_directory(dir / folder);
        for (const auto& [name, bytes] : h.before) testing_support::WriteFile(dir / name, bytes);
        PowerCutFileSystem fs(dir.path().string());
        h.run(fs, dir);
        std::set<PowerCutState> states;
        ASSERT_TRUE(fs.AllStatesAfter(fs.operationCount(), states));
        EXPECT_EQ(states, h.allowed) << "got:\n" << Show(states) << "allowed:\n" << Show(h.allowed);
    }
}

// The whole-folder view: worst and best cases, seeds, earlier cuts, the cut points, and a
// state written out to be opened again.
TEST(PowerCutModel, ChoicesCutsAndWrittenStates) {
    TempDir dir("qg_power_cut");
    testing_support::WriteFile(dir / "t", "old");
    PowerCutFileSystem fs(dir.path().string());
    WriteThrough(fs, dir, "t.part", kCreate, {"ne", "w"}, true);  // create, 2 writes, sync
    ASSERT_EQ(fs.Rename(dir / "t.part", dir / "t"), 0);
    ASSERT_EQ(fs.SyncDirectory(dir.path().string()), 0);
    ASSERT_EQ(fs.operationCount(), 6u);
    EXPECT_EQ(fs.SyncAndRenamePoints(), (std::vector<size_t>{4, 5, 6}));

    // Before the directory sync the worst case loses the new file and the rename; the best
    // is what the process saw.
    EXPECT_EQ(fs.StateAfter(5, PowerCutChoice::Worst()), State({{"t", "old"}}));
    EXPECT_EQ(fs.StateAfter(5, PowerCutChoice::Best()), State({{"t", "new"}}));
    EXPECT_EQ(fs.StateAfter(2, PowerCutChoice::Best()), State({{"t", "old"}, {"t.part", "ne"}}));
    EXPECT_EQ(fs.StateAfter(0, PowerCutChoice::Best()), State({{"t", "old"}}));
    EXPECT_EQ(fs.StateAfter(6, PowerCutChoice::Worst()), State({{"t", "new"}}));

    // A seed gives one of the allowed states, the same each time; the seeds reach them all.
    std::set<PowerCutState> allowed, seen;
    ASSERT_TRUE(fs.AllStatesAfter(3, allowed));
    EXPECT_EQ(allowed.size(), 4u) << Show(allowed);  // t.part gone, or with "", "ne", "new"
    for (uint64_t seed = 0; seed < 64; ++seed) {
        const PowerCutState s = fs.StateAfter(3, PowerCutChoice::Seeded(seed));
        EXPECT_EQ(s, fs.StateAfter(3, PowerCutChoice::Seeded(seed)));
        EXPECT_EQ(allowed.count(s), 1u) << Show(s);
        seen.insert(s);
    }
    EXPECT_EQ(seen, allowed);

    // Written out, a state reads back as the same files.
    const PowerCutState cut = fs.StateAfter(2, PowerCutChoice::Best());
    TempDir out("qg_power_cut_out");
    const std::string folder = out / "state";
    ASSERT_EQ(cut.WriteTo(folder), 0);
    EXPECT_EQ(cut.WriteTo(folder), EEXIST);
    EXPECT_EQ(PowerCutFileSystem(folder).StateAfter(0, PowerCutChoice::Best()), cut);

    // Nothing outside the root is taken, nor recorded.
    std::unique_ptr<IFile> file;
    EXPECT_EQ(fs.Open(out / "x", kCreate, file), EXDEV);
    EXPECT_EQ(fs.Rename(dir / "t", dir / "../t"), EXDEV);
    EXPECT_EQ(fs.operationCount(), 6u);
}

// Replacing a file through the real helper, cut after every operation: the target is the
// old or the complete new file, never a mix or a part.
TEST(PowerCutReplace, TargetIsOldOrNewAtEveryCut) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        TempDir dir("qg_power_cut");
        const std::string target = dir / "settings.cfg";
        const std::string oldBytes = "old settings", newBytes = "the new settings, longer";
        if (existed) testing_support::WriteFile(target, oldBytes);
        PowerCutFileSystem fs(dir.path().string());
        ASSERT_TRUE(platform::WriteFileReplacing(target, newBytes, false, fs));

        std::set<std::string> afterReturn;  // what the target may hold once it returned
        for (size_t cut = 0; cut <= fs.operationCount(); ++cut) {
            std::set<PowerCutState> states;
            ASSERT_TRUE(fs.AllStatesAfter(cut, states));
            for (const PowerCutState& s : states) {
                auto it = s.files.find("settings.cfg");
                const std::string held = it == s.files.end() ? "(none)" : it->second;
                if (existed) {
                    EXPECT_TRUE(held == oldBytes || held == newBytes) << cut << ": " << held;
                } else {
                    EXPECT_TRUE(held == "(none)" || held == newBytes) << cut << ": " << held;
                }
                if (cut == fs.operationCount()) afterReturn.insert(held);
            }
        }
        // The helper syncs the file but not the directory, so even after it returned a cut
        // may undo the rename: the target is still whole, but may be the old one. Once the
        // directory is synced this becomes only the new bytes.
        EXPECT_EQ(afterReturn, (std::set<std::string>{existed ? oldBytes : "(none)", newBytes}));
    }
}

}  // namespace
