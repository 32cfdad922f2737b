/*
 * Runs trace scopes, log calls and exports inside a scratch directory, then reads the trace and
 * log files back and compares them with the expected lines. Trace tests pass the lines to
 * expectTrace, which fixes number, order, indentation, arrow and name but leaves the time of day
 * open. Log tests install the log sink first and reset the detail code afterwards, because that
 * code outlives a test. The last test throws out of export bodies and checks return code, detail
 * code, log, lock and trace together. Both file names are relative, so the fixture must have
 * changed directory before anything is written.
 */
#include "scratch_dir.h"

#include "base/export_table.h"
#include "base/frame.h"
#include "base/version.h"
#include "vimraext.h"

#include <QDir>
#include <QRegularExpression>
#include <QTime>

#include "platform/line_file.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vimraext;

namespace {

constexpr char kTraceFile[] = "libvimraext_trace.txt";
constexpr char kLogFile[] = "libvimraext_log.txt";

// One expected trace line: indentation, time of day, arrow and name.
struct TraceLine {
    int level;
    const char* arrow;
    const char* name;
};

// Builds one anchored pattern per expected line. Level 1, ">>" and "closeConnection" match two
// spaces, a time such as 10:15:30.123, then " >> closeConnection" and nothing after it.
void expectTrace(const QStringList& lines, const std::vector<TraceLine>& expected)
{
    // The count is asserted before the loop because the loop indexes lines by the size of
    // expected; a missing line would otherwise be read past the end. The assertion returns from
    // this helper only, so the calling test goes on.
    ASSERT_EQ(lines.size(), static_cast<int>(expected.size())) << lines.join('\n').toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        // The three-argument arg() fills the markers in one pass, so a percent sign inside a name
        // is not taken for a marker. Escaping makes the colons and other punctuation of a name
        // match literally.
        const QString pattern = QStringLiteral("^%1\\d{2}:\\d{2}:\\d{2}\\.\\d{3} %2 %3$")
                                    .arg(QString(expected[i].level * 2, ' '), expected[i].arrow,
                                         QRegularExpression::escape(expected[i].name));
        EXPECT_TRUE(QRegularExpression(pattern).match(lines[int(i)]).hasMatch())
            << "line " << i << ": '" << lines[int(i)].toStdString() << "'";
    }
}

using TraceTest = ScratchDirTest;

TEST_F(TraceTest, VersionBeforeInitializeIsStaticTextWithTwoUnindentedLines)
{
    // Called before the trace is read, so the two-line expectation below also shows that this
    // export leaves no trace lines.
    EXPECT_EQ(vimraext_error_detail(), 0);
    const char* first = vimraext_version();
    EXPECT_STREQ(first, kLibraryVersion);
    expectTrace(readLines(kTraceFile), {{0, ">>", "vimraext_version"}, {0, "<<", "vimraext_version"}});
    // The second call comes after the trace has been compared, since it would add lines of its
    // own. Comparing pointers, not text, shows that both calls return the same storage.
    EXPECT_EQ(vimraext_version(), first);  // static, nothing for the caller to free
    EXPECT_FALSE(QFile::exists(kLogFile));
}

TEST_F(TraceTest, NestedScopesIndentTwoSpacesPerLevel)
{
    {
        // Locals are destroyed in reverse order, so middle writes its "<<" line before outer does.
        TraceScope outer("vimraext_close");
        TraceScope middle("closeConnection");
        {
            TraceScope inner("ConnectionHelper::closeConnection");
        }
    }
    {
        // Opened once the three scopes above have ended: its level 0 shows that the depth came all
        // the way back.
        TraceScope again("vimraext_version");
    }
    expectTrace(readLines(kTraceFile), {{0, ">>", "vimraext_close"},
                                        {1, ">>", "closeConnection"},
                                        {2, ">>", "ConnectionHelper::closeConnection"},
                                        {2, "<<", "ConnectionHelper::closeConnection"},
                                        {1, "<<", "closeConnection"},
                                        {0, "<<", "vimraext_close"},
                                        {0, ">>", "vimraext_version"},
                                        {0, "<<", "vimraext_version"}});
}

// Sets TZ for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The value is copied because the setenv call that follows may invalidate the pointer
        // getenv returned.
        if (const char* current = std::getenv("TZ"))
            previous_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // The environment alone is not enough: tzset must run again so that the C library's conversion
    // follows the restored value.
    ~ScopedTimeZone()
    {
        if (previous_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", previous_.c_str(), 1);
        ::tzset();
    }
    // A copy would restore TZ a second time, at the end of its own life.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty when TZ was not set, which the destructor turns back into no TZ at all.
    std::string previous_;
};

// POSIX zone strings count westwards, so "-5:30" lies east of UTC: 10:00 UTC is 15:30 here. The
// zone is set before the first time is taken, so that both bounds and the stamped line use it.
TEST_F(TraceTest, LineTimeIsTheLocalTimeOfDay)
{
    // Half an hour off any whole-hour zone, so a time of another zone or of
    // UTC shows in the minutes as well as the hours.
    const ScopedTimeZone zone("XST-5:30");
    const QTime before = QTime::currentTime();
    // On a thread of its own: a thread that stamped a line earlier in this
    // same second would still use that second's conversion.
    std::thread([] { TraceScope scope("stamped"); }).join();
    const QTime after = QTime::currentTime();
    // QTime carries no date. With before at 23:59:59.990 and after at 00:00:00.005 no stamp could
    // pass both comparisons, so the test is skipped.
    if (after < before)
        GTEST_SKIP() << "midnight passed during the test";

    const QStringList lines = readLines(kTraceFile);
    ASSERT_EQ(lines.size(), 2);
    // A level 0 line has no indentation, so its first 12 characters are exactly the time:
    // 2+1+2+1+2+1+3.
    const QTime stamped = QTime::fromString(lines[0].left(12), QStringLiteral("hh:mm:ss.zzz"));
    ASSERT_TRUE(stamped.isValid()) << lines[0].toStdString();
    EXPECT_LE(before, stamped) << lines[0].toStdString();
    EXPECT_LE(stamped, after) << lines[0].toStdString();
}

TEST_F(TraceTest, ExportsInnerStepIsTracedInsideItsScope)
{
    char text[8];
    int32_t length = sizeof text;
    // Nothing has been initialised, so the export is refused, yet the inner step still appears one
    // level down in the trace.
    EXPECT_EQ(vimraext_x_data(100, 1, text, &length), VIMRAEXT_NOT_READY);
    expectTrace(readLines(kTraceFile), {{0, ">>", "vimraext_x_data"},
                                        {1, ">>", "getZReportData"},
                                        {1, "<<", "getZReportData"},
                                        {0, "<<", "vimraext_x_data"}});
}

TEST_F(TraceTest, DeletedFileIsRecreatedByTheNextLine)
{
    // Its opening line goes with the removed file, and it is still open when the file is read, so
    // neither of its lines is expected. It shows only in the level 1 of inner: the depth is kept
    // apart from the file.
    TraceScope outer("outer");
    ASSERT_TRUE(QFile::remove(kTraceFile));
    {
        TraceScope inner("inner");
    }
    expectTrace(readLines(kTraceFile), {{1, ">>", "inner"}, {1, "<<", "inner"}});
}

TEST_F(TraceTest, DeletedFileIsRecreatedWithinTheSecondOfTheLastNameCheck)
{
    {
        TraceScope first("first");
    }
    // Within the second the name is trusted, but the open file's own link
    // count still tells a deletion at the very next write.
    ASSERT_TRUE(QFile::remove(kTraceFile));
    {
        TraceScope second("second");
    }
    expectTrace(readLines(kTraceFile), {{0, ">>", "second"}, {0, "<<", "second"}});
}

TEST_F(TraceTest, RotatedFileIsFollowedByANewOneWithinASecond)
{
    {
        TraceScope outer("outer");
    }
    // A rename leaves the open file with its one link, so the link count that gives away a
    // deletion shows nothing here; only looking up the name can tell.
    ASSERT_TRUE(QFile::rename(kTraceFile, "libvimraext_trace.txt.1"));
    // The name is looked at once a second: lines go on into the rotated file
    // until then, and none is lost on the way.
    const auto giveUp = std::chrono::steady_clock::now() + 5 * LineFile::kNameCheckInterval;
    // Counts the scopes opened and also names them "0", "1", "2" and so on, so a lost, doubled or
    // swapped line shows up in the comparison.
    int written = 0;
    // Ends as soon as a new trace file appears, or at the deadline if none does. With 20 ms per
    // turn, a check once a second takes up to some fifty scopes.
    while (!QFile::exists(kTraceFile) && std::chrono::steady_clock::now() < giveUp) {
        // Declared before the scope and so destroyed after it, which keeps the pointer valid when
        // the closing line is written.
        const std::string name = std::to_string(written++);
        TraceScope scope(name.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(QFile::exists(kTraceFile)) << "the rotation was never noticed";

    // The switch may fall between the two lines of one scope. Old file first, then new, gives the
    // order of writing wherever the cut lies.
    const QStringList lines = readLines("libvimraext_trace.txt.1") + readLines(kTraceFile);
    std::vector<TraceLine> expected{{0, ">>", "outer"}, {0, "<<", "outer"}};
    // TraceLine keeps only a pointer to the name. The vector is therefore filled completely before
    // c_str() is taken: growing it later would move the strings and leave those pointers dangling.
    std::vector<std::string> names;
    for (int i = 0; i < written; ++i)
        names.push_back(std::to_string(i));
    for (const std::string& name : names) {
        expected.push_back({0, ">>", name.c_str()});
        expected.push_back({0, "<<", name.c_str()});
    }
    expectTrace(lines, expected);
}

TEST_F(TraceTest, GatheredLinesWaitForTheirWritingPointAndKeepTheirOrder)
{
    {
        // Lives to the end of this block. Its end is the writing point for the lines of "later".
        const LineGathering gathering;
        {
            TraceScope scope("gathered");
        }
        EXPECT_TRUE(readLines(kTraceFile).isEmpty()) << "written before its writing point";
        // A thread that gathers nothing writes at once, the lines gathered before its own first.
        std::thread([] { TraceScope other("at once"); }).join();
        expectTrace(readLines(kTraceFile),
                    {{0, ">>", "gathered"}, {0, "<<", "gathered"}, {0, ">>", "at once"}, {0, "<<", "at once"}});
        {
            TraceScope later("later");
        }
        // Still the two lines of "gathered" and the two of "at once"; those of "later" are held
        // until the block ends.
        EXPECT_EQ(readLines(kTraceFile).size(), 4) << "written before its writing point";
    }
    expectTrace(readLines(kTraceFile), {{0, ">>", "gathered"},
                                        {0, "<<", "gathered"},
                                        {0, ">>", "at once"},
                                        {0, "<<", "at once"},
                                        {0, ">>", "later"},
                                        {0, "<<", "later"}});
}

TEST_F(TraceTest, LineIsInTheFileWhenTheHostCrashesRightAfterIt)
{
    // The block runs in a child process. abort() runs no destructors, so the scope never writes
    // its "<<" line, and no orderly shutdown gets a chance to flush the opening one.
    EXPECT_DEATH(
        {
            TraceScope scope("crashing");
            std::abort();
        },
        "");
    expectTrace(readLines(kTraceFile), {{0, ">>", "crashing"}});
}

// Group members may read the files; others may not, whatever the umask allows.
TEST_F(TraceTest, FilesAreCreatedReadableByOwnerAndGroupOnly)
{
    // With a umask of 0 the mode bits found later are the ones the library asked for. The umask
    // belongs to the whole process, so the old one is kept to be put back.
    const mode_t previous = ::umask(0);
    {
        TraceScope scope("vimraext_version");
    }
    installLogSink();
    logLine(QStringLiteral("a line"));
    ::umask(077);
    // An existing file keeps its mode, so the trace file must be created anew for the umask of 077
    // to show.
    ASSERT_TRUE(QFile::remove(kTraceFile));
    {
        TraceScope scope("vimraext_version");
    }
    ::umask(previous);

    struct stat status {};
    ASSERT_EQ(::stat(kLogFile, &status), 0);
    // The mask 0777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // The trace file was made under 077, which takes the group's read bit away: 0640 becomes 0600.
    ASSERT_EQ(::stat(kTraceFile, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // the umask narrows it further
}

TEST_F(TraceTest, UnwritableFileStillCountsDepth)
{
    // A directory in the file's place makes every open fail.
    ASSERT_TRUE(QDir().mkdir(kTraceFile));
    // Held by pointer so that its end can be placed by hand, after inner and before the file is
    // read. The opening line is lost to the directory, but the level is counted, so inner stands
    // at 1 and the closing line of outer at 0.
    auto outer = std::make_unique<TraceScope>("outer");
    ASSERT_TRUE(QDir().rmdir(kTraceFile));
    {
        TraceScope inner("inner");
    }
    outer.reset();
    expectTrace(readLines(kTraceFile), {{1, ">>", "inner"}, {1, "<<", "inner"}, {0, "<<", "outer"}});
}

TEST_F(TraceTest, ScopesOnTwoThreadsKeepLinesWholeAndDepthBalanced)
{
    // Two threads, 200 scopes each and two lines a scope make the 800 lines expected below.
    constexpr int kScopesPerThread = 200;
    auto openAndClose = [] {
        for (int i = 0; i < kScopesPerThread; ++i)
            TraceScope scope("ConnectionHelper::sendData");
    };
    std::thread worker(openAndClose);
    openAndClose();
    worker.join();

    QStringList lines = readLines(kTraceFile);
    ASSERT_EQ(lines.size(), 4 * kScopesPerThread);
    // Indentation and arrow order are left open, because the two threads interleave differently
    // from run to run; only the wholeness of a line is checked.
    const QRegularExpression whole("^ *\\d{2}:\\d{2}:\\d{2}\\.\\d{3} (>>|<<) ConnectionHelper::sendData$");
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();

    // Starts the trace afresh, so the one scope that follows can be compared exactly. Its level 0
    // shows that the 400 scopes left no depth behind.
    ASSERT_TRUE(QFile::remove(kTraceFile));
    {
        TraceScope after("after");
    }
    expectTrace(readLines(kTraceFile), {{0, ">>", "after"}, {0, "<<", "after"}});
}

class LogTest : public ScratchDirTest {
protected:
    void SetUp() override
    {
        // The directory change comes first, so that the relative log file name lands in the
        // scratch directory.
        ScratchDirTest::SetUp();
        installLogSink();
    }
    void TearDown() override
    {
        // The detail code is library state, not part of the directory, so it would otherwise carry
        // over into the next test.
        setDetailCode(0);
        ScratchDirTest::TearDown();
    }
};

TEST_F(LogTest, SinkAppendsEachMessageAsOneLine)
{
    // Earlier content shows that the sink appends instead of truncating.
    QFile existing(kLogFile);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("from an earlier run\n");
    // Closing flushes the buffered text, so it is in the file before the library adds its lines.
    existing.close();

    logLine(QStringLiteral("vimraext_initialize(): 1 - ABCDEFGHIJKL"));
    qWarning("a toolkit warning");  // every kind of toolkit message lands here
    logLine(QStringLiteral("vimraext_initialize(): 0.0.0.0 - 4444"));

    EXPECT_EQ(readLines(kLogFile), QStringList({"from an earlier run", "vimraext_initialize(): 1 - ABCDEFGHIJKL",
                                                "a toolkit warning", "vimraext_initialize(): 0.0.0.0 - 4444"}));
}

TEST_F(LogTest, FailureRecordWritesOneErrorLineAndSuccessNone)
{
    // recordResult hands its first argument back, so a caller can return it directly. A result of
    // 0 does not even create the log file.
    EXPECT_EQ(recordResult(0, "vimraext_set_active_device", 0), 0);
    EXPECT_FALSE(QFile::exists(kLogFile));

    EXPECT_EQ(recordResult(3, "vimraext_set_active_device", 768), 3);
    // The next call passes no detail of its own, so its line ends with the code set here: "- 2 /
    // 517".
    setDetailCode(517);
    EXPECT_EQ(recordResult(2, "ConnectionHelper::connectToDevice"), 2);

    const QStringList lines = readLines(kLogFile);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\[\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] ERROR: vimraext_set_active_device - 3 / 768$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\[[0-9:.]{12}\\] ERROR: ConnectionHelper::connectToDevice - 2 / 517$")
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
}

TEST_F(LogTest, DetailCodeStaysUntilTheNextExportSetsIt)
{
    setDetailCode(VIMRAEXT_DETAIL_NULL_SERIAL);
    vimraext_version();  // takes no part in the detail code
    EXPECT_EQ(vimraext_error_detail(), 768);
    // Nothing is initialised, so the check refuses, and in doing so replaces the 768 with 0.
    EXPECT_EQ(readinessCheckLocked(), VIMRAEXT_NOT_READY);  // the start of the next device export
    EXPECT_EQ(vimraext_error_detail(), 0);
}

TEST_F(LogTest, FailingExportIsRecordedOnceAndItsDetailResetByTheNextExport)
{
    EXPECT_EQ(vimraext_set_active_device(nullptr), VIMRAEXT_NULL_ARGUMENT);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_NULL_SERIAL);
    QStringList lines = readLines(kLogFile);
    ASSERT_EQ(lines.size(), 1);
    // Only the end is compared, since the line begins with the time of day.
    EXPECT_TRUE(lines[0].endsWith("] ERROR: vimraext_set_active_device - 3 / 768")) << lines[0].toStdString();

    // Never connected: refused, with the stale 768 cleared.
    EXPECT_EQ(vimraext_set_active_device("ABCDEFGHIJKL"), VIMRAEXT_NOT_READY);
    EXPECT_EQ(vimraext_error_detail(), 0);
    lines = readLines(kLogFile);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith("] ERROR: vimraext_set_active_device - 1 / 0")) << lines[1].toStdString();

    expectTrace(readLines(kTraceFile), {{0, ">>", "vimraext_set_active_device"},
                                        {0, "<<", "vimraext_set_active_device"},
                                        {0, ">>", "vimraext_set_active_device"},
                                        {0, "<<", "vimraext_set_active_device"}});
}

// C++ hosts may count on it; the frame below keeps the promise.
static_assert(noexcept(vimraext_end_sale(0)) && noexcept(vimra_network_read(0, 0, nullptr, nullptr)));

// An exception from inside a body (here an allocation that fails) ends the
// export with a code, a log line naming it and the API lock and trace depth
// restored, whatever the kind of export.
TEST_F(LogTest, ExceptionFromABodyEndsTheExportWithACodeAndALogLine)
{
    // A stale 768, so that the detail code found after the call must have been set by the frame.
    setDetailCode(VIMRAEXT_DETAIL_NULL_SERIAL);
    // Throws with a scope of its own still open: unwinding must close it at level 1 before the
    // export's own closing line at level 0.
    const auto nestedThenThrow = []() -> int32_t {
        const TraceScope inner("send_and_receive_encrypted");
        throw std::bad_alloc();
    };

    // A library export: outcome not known, recorded as a failure.
    EXPECT_EQ(runExport(exports::vimraext_set_active_device, nestedThenThrow), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_SOCKET_RESOURCE);
    // Refused before the lock: the same.
    EXPECT_EQ(runExport(
                  exports::vimraext_end_sale_with_returned_items_slip, []() -> int32_t { throw std::bad_alloc(); },
                  [] { return VIMRAEXT_OK; }),
              VIMRAEXT_COMM_FAILURE);
    // A transport export answers in its own codes and leaves the detail code.
    setDetailCode(VIMRAEXT_DETAIL_NULL_SERIAL);
    // The line break in the message is there to be escaped: it reaches the log as \x0a and the
    // record stays on one line.
    EXPECT_EQ(runExport(exports::vimra_network_read, []() -> int32_t { throw std::runtime_error("line\nbreak"); }),
              VIMRA_NET_RESOURCE_ERROR);
    // A void export only logs.
    runExport(exports::vimraext_set_ecr_state_callback, [] { throw 7; });
    // Covers both calls above: neither the transport nor the void export changed the 768.
    EXPECT_EQ(vimraext_error_detail(), VIMRAEXT_DETAIL_NULL_SERIAL);

    ASSERT_TRUE(state().apiLock.try_lock());  // released on the way out
    state().apiLock.unlock();
    const QStringList lines = readLines(kLogFile);
    // Two lines for each of the two library exports, the exception and the error record, and one
    // each for the transport and the void export: 2+2+1+1.
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "vimraext_set_active_device(): exception: std::bad_alloc");
    EXPECT_TRUE(lines[1].endsWith("] ERROR: vimraext_set_active_device - 2 / 518")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "vimraext_end_sale_with_returned_items_slip(): exception: std::bad_alloc");
    EXPECT_TRUE(lines[3].endsWith("] ERROR: vimraext_end_sale_with_returned_items_slip - 2 / 518"))
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], "vimra_network_read(): exception: line\\x0abreak");
    // An int carries no what() text, so a fixed wording takes its place.
    EXPECT_EQ(lines[5], "vimraext_set_ecr_state_callback(): exception: not a std::exception");
    expectTrace(readLines(kTraceFile), {{0, ">>", "vimraext_set_active_device"},
                                        {1, ">>", "send_and_receive_encrypted"},
                                        {1, "<<", "send_and_receive_encrypted"},
                                        {0, "<<", "vimraext_set_active_device"},
                                        {0, ">>", "vimraext_end_sale_with_returned_items_slip"},
                                        {0, "<<", "vimraext_end_sale_with_returned_items_slip"},
                                        {0, ">>", "vimra_network_read"},
                                        {0, "<<", "vimra_network_read"},
                                        {0, ">>", "vimraext_set_ecr_state_callback"},
                                        {0, "<<", "vimraext_set_ecr_state_callback"}});
}

}  // namespace
