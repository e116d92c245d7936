// What the memory rule counts as the process's to take, from stand-in
// kernel records: what the kernel can give beside other processes, and the
// room a control group's limit leaves, never the machine's whole memory.

#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"

#include "foundation/text/test_files.h"

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/named_cache.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = uint64_t(1) << 20, GB = uint64_t(1) << 30, kNone = UINT64_MAX;

using Records = std::vector<std::pair<std::string, std::string>>;

// A fresh folder of stand-in records under the test's scratch folder.
fs::path recordsFolder(const std::string& name, const Records& records) {
    const fs::path root = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "system_records" / name;
    fs::remove_all(root);
    for (const auto& [path, text] : records) {
        fs::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    fs::create_directories(root / "proc/self");
    return root;
}

std::string meminfo(uint64_t availableKb, uint64_t swapFreeKb) {
    return "MemTotal:       24678064 kB\nMemFree:          811232 kB\nMemAvailable:   " + std::to_string(availableKb) +
           " kB\nBuffers:          102400 kB\nSwapTotal:       " + std::to_string(swapFreeKb) +
           " kB\nSwapFree:        " + std::to_string(swapFreeKb) + " kB\n";
}

TEST(SystemMemoryRoom, CountsWhatTheKernelAndTheGroupsLeave) {
    const std::string none = meminfo(20 * GB / 1024, 0);
    const struct {
        const char* name;
        Records records;
        uint64_t machine, group, groupLimit;
    } cases[] = {
        // Other processes hold most of a 23 GB machine.
        {"others_beside", {{"proc/meminfo", meminfo(13 * GB / 1024, 0)}}, 13 * GB, kNone, kNone},
        {"free_swap", {{"proc/meminfo", meminfo(8 * GB / 1024, 2 * GB / 1024)}}, 10 * GB, kNone, kNone},
        // cgroup v2: the limit less the group's use, its inactive file
        // pages taken back; this process's own pages are in the use once.
        {"v2",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/farm/job\n"},
          {"sys/fs/cgroup/farm/job/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/farm/job/memory.current", "3221225472\n"},
          {"sys/fs/cgroup/farm/job/memory.stat", "anon 2147483648\nfile 1073741824\ninactive_file 536870912\n"}},
         20 * GB,
         GB + GB / 2,
         4 * GB},
        // A 2 GB job that read a 1.4 GB file three times: its pages are all
        // on the active list, and the kernel still takes them back before it
        // ends a process of the group.
        {"v2_read_again",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/farm/job\n"},
          {"sys/fs/cgroup/farm/job/memory.max", "2147483648\n"},
          {"sys/fs/cgroup/farm/job/memory.current", "2040109465\n"},
          {"sys/fs/cgroup/farm/job/memory.stat",
           "anon 536870912\nfile 1468006400\nactive_anon 536870912\ninactive_anon 0\nactive_file 1468006400\n"
           "inactive_file 0\nfile_dirty 0\nfile_writeback 0\n"}},
         20 * GB,
         2147483648 - (2040109465 - 1468006400),
         2 * GB},
        // Pages still to be written back are on the lists, and the kernel
        // writes them before it ends a process of the group: room as well.
        {"v2_dirty",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/job\n"},
          {"sys/fs/cgroup/job/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/job/memory.current", "3221225472\n"},
          {"sys/fs/cgroup/job/memory.stat",
           "active_file 1073741824\ninactive_file 536870912\nfile_dirty 268435456\nfile_writeback 268435456\n"}},
         20 * GB,
         2 * GB + GB / 2,
         4 * GB},
        // More on the lists than the use holds (the counts are read one by
        // one): the room is the limit, never more.
        {"v2_lists_past_use",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/job\n"},
          {"sys/fs/cgroup/job/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/job/memory.current", "1048576\n"},
          {"sys/fs/cgroup/job/memory.stat", "active_file 1048576\ninactive_file 4096\nfile_dirty 2097152\n"}},
         20 * GB,
         4 * GB,
         4 * GB},
        // A group without a limit of its own under one that has one.
        {"v2_parent",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/farm/job/\n"},
          {"sys/fs/cgroup/farm/job/memory.max", "max\n"},
          {"sys/fs/cgroup/farm/job/memory.current", "1073741824\n"},
          {"sys/fs/cgroup/farm/memory.max", "6442450944\n"},
          {"sys/fs/cgroup/farm/memory.current", "5905580032\n"}},
         20 * GB,
         GB / 2,
         6 * GB},
        // cgroup v1: memory among other controllers; the hierarchy's file
        // pages, not the group's own; the root's "no limit".
        {"v1",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "12:pids:/elsewhere\n4:cpu,memory:/job\n0::/\n"},
          {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2147483648\n"},
          {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1610612736\n"},
          {"sys/fs/cgroup/memory/job/memory.stat",
           "active_file 1\ninactive_file 1\ndirty 1\ntotal_active_file 402653184\ntotal_inactive_file 268435456\n"
           "total_dirty 134217728\ntotal_writeback 0\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "9308131328\n"}},
         20 * GB,
         GB + 128 * MB,
         2 * GB},
        // A container that sees its own group as the mount's root.
        {"own_root",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/docker/abc\n"},
          {"sys/fs/cgroup/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/memory.current", "268435456\n"}},
         20 * GB,
         GB - 256 * MB,
         GB},
        {"over_limit",
         {{"proc/meminfo", none},
          {"proc/self/cgroup", "0::/job\n"},
          {"sys/fs/cgroup/job/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/job/memory.current", "1073745920\n"}},
         20 * GB,
         0,
         GB},
        // No MemAvailable (a kernel before 3.14) and no group file.
        {"unread", {{"proc/meminfo", "MemTotal: 1000 kB\n"}, {"proc/self/cgroup", "0::/job\n"}}, kNone, kNone, kNone},
    };
    for (const auto& c : cases) {
        const std::string root = recordsFolder(c.name, c.records).string();
        const SystemRecordsForTesting stand(root.c_str());
        const SystemRoom room = systemRoom();
        EXPECT_EQ(room.machine, c.machine) << c.name;
        EXPECT_EQ(room.group, c.group) << c.name;
        EXPECT_EQ(room.groupLimit, c.groupLimit) << c.name;
    }
}

// The kernel's records are kept open between readings and read from their
// start: each reading is the record as it is now, a forked child reads its
// own (not the parent's /proc/self), and a record whose descriptor a host
// closed is opened again.
TEST(SystemMemoryRoom, KeptRecordsReadAsTheyAreNowInTheProcessThatReads) {
    const auto pidIn = [](const char* path) {
        char text[512];
        EXPECT_GT(detail::kernelRecordText(path, text, sizeof text), 0u) << path;
        return std::string(text).substr(0, std::string(text).find(' '));
    };
    EXPECT_EQ(pidIn("/proc/self/stat"), std::to_string(::getpid()));
    EXPECT_EQ(pidIn("/proc/self/stat"), std::to_string(::getpid()));
    // What the record says changes between two readings of one descriptor.
    char before[256], after[256];
    ASSERT_GT(detail::kernelRecordText("/proc/self/statm", before, sizeof before), 0u);
    std::vector<char> grown(64 << 20, 1);
    ASSERT_GT(detail::kernelRecordText("/proc/self/statm", after, sizeof after), 0u);
    EXPECT_NE(std::string(before), std::string(after));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(pidIn("/proc/self/stat") == std::to_string(::getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Every descriptor past the standard streams closed, as a host that
    // closes what it did not open does, and another file at the kept one's
    // number: the record is still read for what it is.
    for (int fd = 3; fd < 1024; ++fd) {
        char probe[64];
        std::snprintf(probe, sizeof probe, "/proc/self/fd/%d", fd);
        char target[256] = {};
        if (::readlink(probe, target, sizeof target - 1) > 0 && std::string(target).find("/stat") != std::string::npos)
            ::close(fd);
    }
    const int stranger = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pidIn("/proc/self/stat"), std::to_string(::getpid()));
    if (stranger >= 0) ::close(stranger);
}

TEST(SystemMemoryRoom, ARecordThatIsNoRegularFileIsUnread) {
    const fs::path root = recordsFolder("not_regular", {});
    fs::create_directories(root / "proc/meminfo");
    ASSERT_EQ(::mkfifo((root / "proc/self/cgroup").c_str(), 0600), 0);
    const std::string text = root.string();
    const SystemRecordsForTesting stand(text.c_str());
    // The pipe is not waited on.
    const SystemRoom room = systemRoom();
    EXPECT_EQ(room.machine, kNone);
    EXPECT_EQ(room.group, kNone);
}

// Every size the rule checks is measured against what the kernel can give
// and the group's room, not the machine's memory less the process's own.
TEST(SystemMemoryRoom, TheRuleRefusesWhatOnlyOtherProcessesLeaveRoomFor) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    // What earlier tests left in the pools would count as room too.
    releaseProcessCaches();
    const std::string beside = recordsFolder("rule_beside", {{"proc/meminfo", meminfo(13 * GB / 1024, 0)}}).string();
    {
        const SystemRecordsForTesting stand(beside.c_str());
        EXPECT_EQ(memoryRefusal("w", 16 * GB),
                  "w needs 16.0 GB of memory, more than the 13.0 GB this process can take");
        EXPECT_EQ(memoryRefusal("w", 12 * GB), "");
    }
    const std::string group = recordsFolder("rule_group", {{"proc/meminfo", meminfo(20 * GB / 1024, 0)},
                                                           {"proc/self/cgroup", "0::/job\n"},
                                                           {"sys/fs/cgroup/job/memory.max", "4294967296\n"},
                                                           {"sys/fs/cgroup/job/memory.current", "3221225472\n"}})
                                  .string();
    {
        const SystemRecordsForTesting stand(group.c_str());
        // The use holds this process's pages: a whole GB is left, not less them.
        EXPECT_EQ(memoryRefusal("w", GB), "");
        EXPECT_EQ(memoryRefusal("w", GB + GB / 2),
                  "w needs 1.5 GB of memory, more than the 1.0 GB this process can take");
    }
    // A 2 GB job whose use is mostly a file it read again: what the kernel
    // gives back is the process's to take, as a plain allocation finds.
    const std::string cached =
        recordsFolder("rule_cached", {{"proc/meminfo", meminfo(20 * GB / 1024, 0)},
                                      {"proc/self/cgroup", "0::/job\n"},
                                      {"sys/fs/cgroup/job/memory.max", "2147483648\n"},
                                      {"sys/fs/cgroup/job/memory.current", "1900000000\n"},
                                      {"sys/fs/cgroup/job/memory.stat", "active_file 1468006400\ninactive_file 0\n"}})
            .string();
    const SystemRecordsForTesting stand(cached.c_str());
    EXPECT_EQ(memoryRefusal("w", GB + GB / 5), "");
}

// A 1.4 GB group in which an export has just written a GB that the disk has
// not had yet: the kernel writes those pages back and takes them before it
// ends a process of the group, as a plain allocation of 1.1 GB there finds,
// so the evaluation after the export is not refused them. Both versions.
TEST(SystemMemoryRoom, PagesAnExportLeftUnwrittenAreTheGroupsRoom) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    releaseProcessCaches();
    const std::string machine = meminfo(20 * GB / 1024, 0);
    const struct {
        const char* name;
        Records records;
    } cases[] = {
        {"export_v1",
         {{"proc/meminfo", machine},
          {"proc/self/cgroup", "7:memory:/job\n"},
          {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1471152128\n"},
          {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1317011456\n"},
          {"sys/fs/cgroup/memory/job/memory.stat",
           "cache 1075838976\nrss 241172480\ndirty 1073741824\ntotal_cache 1075838976\ntotal_rss 241172480\n"
           "total_inactive_file 1074790400\ntotal_active_file 1048576\ntotal_dirty 1073741824\n"
           "total_writeback 0\n"}}},
        {"export_v2",
         {{"proc/meminfo", machine},
          {"proc/self/cgroup", "0::/job\n"},
          {"sys/fs/cgroup/job/memory.max", "1471152128\n"},
          {"sys/fs/cgroup/job/memory.current", "1317011456\n"},
          {"sys/fs/cgroup/job/memory.stat",
           "anon 241172480\nfile 1075838976\nactive_file 1048576\ninactive_file 1074790400\n"
           "file_dirty 805306368\nfile_writeback 268435456\n"}}},
    };
    for (const auto& c : cases) {
        const std::string root = recordsFolder(c.name, c.records).string();
        const SystemRecordsForTesting stand(root.c_str());
        EXPECT_EQ(memoryRefusal("Scatter: 1999913 strands of 9 points", 420 * MB), "") << c.name;
        EXPECT_EQ(memoryRefusal("w", 1100 * MB), "") << c.name;
        // What the anonymous pages hold stays the group's.
        EXPECT_EQ(memoryRefusal("w", 1200 * MB), "w needs 1.2 GB of memory, more than the 1.1 GB this process can take")
            << c.name;
    }
}

}  // namespace
}  // namespace quorvane::detail
