// The settings window's camera preview in a main-window-sized owner on the shared desktop, with
// the pattern camera: the mirrored pattern reaches the preview, and the preview's timer asks the
// owner for a redraw of the preview area at most 25 times a second, one at a time on its way,
// while the camera section is shown and never once it is left or the window closed (the
// timer's thread is stopped and joined before the section goes). The requests are counted
// from another X client, as the X server hands them out, without reaching into the program.
// The test runs under ThreadSanitizer too: the timer's thread, the camera's thread and the
// event thread meet here.

#include "client/settings/SettingsDialog.h"
#include "controller/Controller.h"
#include "devices/Device.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/PatternCamera.h"
#include "tests/support/RepaintWatcher.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace client_settings_preview
{

namespace
{

constexpr int kOwnerWidth = 1000, kOwnerHeight = 700;
// The preview in the settings window's coordinates, and the interval its timer keeps.
constexpr lyr::rect kPreview{210, 30, 690, 280};
constexpr auto kInterval = 40ms;
// A redraw the test asks of the owner as a marker: a corner pixel nothing else redraws alone.
constexpr lyr::rect kMarker{0, 0, 1, 1};

class SettingsPreview : public clienttest::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        owner_ = OpenFocused(kOwnerWidth, kOwnerHeight);
        ASSERT_TRUE(owner_);
        ASSERT_TRUE(RunOnEventThread(owner_, [&] {
            dialog_ = std::make_unique<Client::SettingsDialog>(
                owner_, controller_, cameras_, microphones_, loudspeakers_, [](bool) {}, [](bool) {}, [] {});
        }));
    }
    void TearDown() override
    {
        if (owner_)
            RunOnEventThread(owner_, [&] { dialog_.reset(); });
        ClientFixture::TearDown();
    }

    // Opens the window on `section` (or switches to it); the preview's place in the owner.
    lyr::rect Show(Client::SettingsSection section)
    {
        std::optional<lyr::rect> preview;
        EXPECT_TRUE(RunOnEventThread(owner_, [&] { dialog_->Run(section); }));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return (preview = PreviewPlace()).has_value(); }, 10s));
        return preview.value_or(lyr::rect{});
    }
    // Where the preview is in the owner while the window is open and placed in it.
    std::optional<lyr::rect> PreviewPlace()
    {
        return OnEventThread<std::optional<lyr::rect>>(owner_, [&]() -> std::optional<lyr::rect> {
            const auto w = dialog_->Window();
            const auto& in = owner_->controls();
            if (!dialog_->IsOpen() || std::find(in.begin(), in.end(), w) == in.end())
                return std::nullopt;
            const lyr::rect at = w->position();
            return lyr::rect{at.left + kPreview.left, at.top + kPreview.top, at.left + kPreview.right,
                             at.top + kPreview.bottom};
        });
    }
    // Redraw requests of exactly the preview's area that reach the owner over `span`, and the
    // time that really passed between the two readings.
    std::pair<std::uint64_t, Clock::duration> Redraws(tqtest::RepaintWatcher& watcher, lyr::rect area,
                                                    std::chrono::milliseconds span)
    {
        watcher.Take(area.left, area.top, area.width(), area.height());
        const auto start = Clock::now();
        std::this_thread::sleep_for(span); // the rate is what is measured: a span of real time
        const std::uint64_t n = watcher.Take(area.left, area.top, area.width(), area.height());
        return {n, Clock::now() - start};
    }
    // Whether the timer runs at its interval: never more than one request per interval (with
    // room for the span's two ends), and the requests go on. How many come is the window's
    // drawing speed as much as the timer's: the next one goes out only once the last is drawn,
    // which a loaded machine or a sanitizer slows below 25 a second.
    void ExpectRate(tqtest::RepaintWatcher& watcher, lyr::rect area, std::chrono::milliseconds span)
    {
        const auto counted = Redraws(watcher, area, span);
        const double expected = std::chrono::duration<double>(counted.second) / kInterval;
        EXPECT_LE(static_cast<double>(counted.first), 1.2 * expected + 2) << "over " << expected << " intervals";
        std::uint64_t more = 0;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return (more += watcher.Take(area.left, area.top, area.width(), area.height())) >= 10; }, 10s))
            << more << " redraws in ten seconds";
    }
    // Redraw requests of the preview's area that still come once nothing should ask. What the
    // timer asked before it was stopped comes before a first marker, asked for through the
    // program's own connection after the stop; a timer still running would ask within the
    // span of quiet that a second marker ends.
    std::uint64_t CountAfterStop(tqtest::RepaintWatcher& watcher, lyr::rect area)
    {
        const auto marked = [&]() -> std::optional<std::uint64_t> {
            if (!RunOnEventThread(owner_, [&] { owner_->redraw(kMarker, false); }))
                return std::nullopt;
            return watcher.TakeUntil({kMarker.left, kMarker.top, kMarker.width(), kMarker.height()}, area.left,
                                     area.top, area.width(), area.height(), 10s);
        };
        EXPECT_TRUE(marked()) << "the first marker did not come";
        // The absence of a periodic request has no signal of its own: a span of its periods.
        std::this_thread::sleep_for(15 * kInterval);
        const auto n = marked();
        EXPECT_TRUE(n) << "the second marker did not come";
        return n.value_or(0);
    }

    tqtest::PatternCamera camera_;
    Controller::Controller controller_;
    std::vector<Client::Device> cameras_, microphones_, loudspeakers_;
    std::shared_ptr<lyr::window> owner_;
    std::unique_ptr<Client::SettingsDialog> dialog_;
};

// The redraws ask for the preview where it is: the window shows its first section before it
// is placed in its owner, and is centred again when the owner's size changes. A timer that
// kept the place it had when the section was first shown redraws a rectangle beside the
// preview (the picture then moves only where the two overlap).
TEST_F(SettingsPreview, ThePatternRedrawsAtMost25TimesASecondWhileShownAndNeverOnceLeft)
{
    const lyr::rect preview = Show(Client::CameraSection);
    ASSERT_FALSE(HasFailure());
    tqtest::RepaintWatcher watcher(desktop_->name(), owner_->context().wnd);
    ASSERT_TRUE(watcher.ok());

    // The pattern, mirrored as a self view is: red on the right of the top half, green on the left.
    const int midX = (preview.left + preview.right) / 2, midY = (preview.top + preview.bottom) / 2;
    const lyr::rect topLeft{preview.left, preview.top, midX, midY}, topRight{midX, preview.top, preview.right, midY};
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(owner_, topRight, Reddish) > 1000; }, 20s))
        << "no picture in the preview";
    EXPECT_GT(Count(owner_, topLeft, Greenish), 1000);
    EXPECT_LT(Count(owner_, topLeft, Reddish), Count(owner_, topLeft, Greenish));
    SaveScreenshot(owner_, "settings-preview.png");

    ExpectRate(watcher, preview, 2s);

    // The owner grows: the window is centred again and the redraws follow it.
    const lyr::rect owner = OnEventThread<lyr::rect>(owner_, [&] { return owner_->position(); });
    ASSERT_TRUE(RunOnEventThread(owner_, [&] {
        owner_->set_position({owner.left, owner.top, owner.left + kOwnerWidth + 100, owner.top + kOwnerHeight + 60});
    }));
    const lyr::rect moved{preview.left + 50, preview.top + 30, preview.right + 50, preview.bottom + 30};
    ASSERT_TRUE(tqtest::WaitUntil([&] { return PreviewPlace() == moved; }, 10s))
        << "the window was not centred again";
    ExpectRate(watcher, moved, 1s);

    // Another section: the timer is stopped and joined with the camera section.
    Show(Client::AccountSection);
    EXPECT_EQ(CountAfterStop(watcher, moved), 0u);
    // Back again, the timer starts anew.
    Show(Client::CameraSection);
    ExpectRate(watcher, moved, 1s);
    // Closed without OK.
    ASSERT_TRUE(RunOnEventThread(owner_, [&] { dialog_->Cancel(); }));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !OnEventThread<bool>(owner_, [&] { return dialog_->IsOpen(); }); }, 10s));
    EXPECT_EQ(CountAfterStop(watcher, moved), 0u);
}

// A window busy for a second (a drawing slower than the timer: a loaded machine, a large owner
// behind the window) finds one preview redraw waiting for it, not one per 40 ms: redraws
// piling up faster than they are drawn would bury every key and button press behind them.
TEST_F(SettingsPreview, ABusyWindowFindsOneRedrawOfThePreviewWaitingAndTheRedrawsGoOn)
{
    const lyr::rect preview = Show(Client::CameraSection);
    ASSERT_FALSE(HasFailure());
    tqtest::RepaintWatcher watcher(desktop_->name(), owner_->context().wnd);
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return watcher.Take(preview.left, preview.top, preview.width(),
                                                            preview.height()) > 0; },
                                  10s))
        << "no redraw of the preview";

    watcher.Take(preview.left, preview.top, preview.width(), preview.height());
    ASSERT_TRUE(RunOnEventThread(owner_, [] { std::this_thread::sleep_for(1s); }));
    // Asked after the busy second, through the program's own connection: every redraw asked
    // during that second reaches the watcher before it.
    std::optional<std::uint64_t> asked;
    ASSERT_TRUE(RunOnEventThread(owner_, [&] { owner_->redraw(kMarker, false); }));
    asked = watcher.TakeUntil({kMarker.left, kMarker.top, kMarker.width(), kMarker.height()}, preview.left,
                              preview.top, preview.width(), preview.height(), 10s);
    ASSERT_TRUE(asked) << "the marker did not come";
    EXPECT_LE(*asked, 3u) << "redraws of the preview asked while the window was busy";

    // And the preview goes on being redrawn.
    std::uint64_t after = 0;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return (after += watcher.Take(preview.left, preview.top, preview.width(), preview.height())) >= 10; },
        10s))
        << after << " redraws since";
}

} // namespace

} // namespace client_settings_preview
