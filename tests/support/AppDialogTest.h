#pragma once

// The fixture for the application's dialogs on the shared test desktop, as the program runs
// them: the built resources folder's locale (English) and theme (dark or light, the theme's
// pictures read from the built folder), a settings file of the test's own whose passwords go
// to a private gnome-keyring (KeyringSession), and an owner window the size of the main window
// (1200 x 700 at (origin, origin)) that records every user event posted to it. Dialogs dock
// into their owner when they fit, so they are found among its controls and driven with real
// pointer and keyboard input at their place inside it.
//
// The test's thread calls everything here; On runs a call on the toolkit's event thread.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/SettingsFile.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tqtest
{

class AppDialogTest : public DesktopWindowTest
{
protected:
    static constexpr int kOwnerWidth = 1200;
    static constexpr int kOwnerHeight = 700;

    void SetUp() override;
    void TearDown() override;
    // The theme the dialogs are drawn with: TQ_DIALOG_THEME ("dark" or "light"), else dark.
    virtual std::string ThemeName() const;

    // Runs `call` on the event thread and waits until it has run.
    void On(std::function<void()> call);

    // ---- settings ----
    std::string SettingsPath() const { return settings_->path(); }
    // Replaces the settings file with `text` and opens the store on it again.
    void UseSettings(const std::string& text);
    // Closes the store, which writes the file as the program does when it ends, and returns
    // the file's text; the store is opened again on it.
    std::string SettingsText();
    // The password the store keeps in the keyring for (section, key) of this settings file.
    std::optional<std::string> KeyringSecret(const std::string& section, const std::string& key);

    // ---- the owner and what was posted to it ----
    std::shared_ptr<lyr::window> Owner() const { return owner_; }
    // (id, value) of every user event posted to the owner (or a window docked in it), in order.
    std::vector<std::pair<int, int>> UserEvents();
    bool WaitForUserEvent(int id);

    // ---- docked windows and real input ----
    // The window docked last into `host` (the owner when null); null when none is.
    std::shared_ptr<lyr::window> Docked(const std::shared_ptr<lyr::window>& host = nullptr);
    // Waits until a window is docked into `host` and returns it.
    std::shared_ptr<lyr::window> WaitForDocked(const std::shared_ptr<lyr::window>& host = nullptr);
    // Where a window docked (directly or through others) into the owner lies, in the owner's
    // coordinates; so do the places of the controls of such a window.
    lyr::rect InOwner(const std::shared_ptr<lyr::window>& w);
    // A click at (x, y) of the window docked into the owner.
    void ClickIn(const std::shared_ptr<lyr::window>& w, int x, int y);
    // A click at (x, y) of the owner.
    void ClickInOwner(int x, int y);
    // Clicks into the input at `place` of `w`, deletes its text and types `text`.
    void TypeIn(const std::shared_ptr<lyr::window>& w, lyr::rect place, const std::string& text);
    // Clicks the close button in the caption of the docked window.
    void ClickCaptionClose(const std::shared_ptr<lyr::window>& w);
    // Presses and releases one key ("Return", "Escape", ...).
    void Key(const std::string& name);

    // The message box docked in `host`: its caption and its text; nothing while none is open.
    struct Box
    {
        std::string caption;
        std::string text;
    };
    std::optional<Box> MessageIn(const std::shared_ptr<lyr::window>& host);
    std::optional<Box> WaitForMessageIn(const std::shared_ptr<lyr::window>& host);
    // Presses the box's OK with Enter and waits until it has gone.
    void CloseMessageIn(const std::shared_ptr<lyr::window>& host);

    // With TQ_SNAPSHOT_DIR set, writes what the screen shows over the owner to <dir>/<name>.png.
    void Snapshot(const std::string& name);

    std::shared_ptr<lyr::window> owner_;

private:
    int boxes_seen_ = 0; // boxes waited for in this test, numbering their snapshots
    std::unique_ptr<SettingsFile> settings_;
    std::mutex events_mutex_;
    std::vector<std::pair<int, int>> events_; // guarded by events_mutex_
};

} // namespace tqtest
