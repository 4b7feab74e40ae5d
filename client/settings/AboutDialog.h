#pragma once

// The about window: the logo, the client's name and version, a link to the vendor's web site
// (opened in the desktop's browser), the legal notice and a close button. It reports nothing
// to its owner.
//
// UI thread only: the constructor, Run, the link and close actions and the close callback.

#include "toolkit/button.h"
#include "toolkit/common.h"
#include "toolkit/image.h"
#include "toolkit/text.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

#include <memory>

namespace Client
{

// A theme for one text control: a copy of the current default theme whose ("text", "font")
// keeps its name and takes `size` and `decorations`. It is not entered in the toolkit's list
// of themes; the text it is given keeps it alive.
std::shared_ptr<lyr::i_theme> MakeFontTheme(int size, lyr::decorations decorations);

class AboutDialog
{
public:
    // The version the window shows.
    static constexpr const char* kVersion = "2.5.251116";

    explicit AboutDialog(std::weak_ptr<lyr::window> parent);
    ~AboutDialog();
    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

    void Run();

private:
    struct Controls
    {
        std::shared_ptr<lyr::image> logo;
        std::shared_ptr<lyr::text> name;
        std::shared_ptr<lyr::text> version;
        std::shared_ptr<lyr::text> separator;
        std::shared_ptr<lyr::button> link;
        std::shared_ptr<lyr::text> notice;
        std::shared_ptr<lyr::button> close;
    };

    void OpenVendorSite();
    void Closed();

    std::weak_ptr<lyr::window> parent_;
    const std::shared_ptr<lyr::window> window_;
    std::unique_ptr<Controls> controls_;
    bool open_ = false;
    // The controls of the last closing: the click that closed the window may still be running
    // inside one of them, so they go only at the next closing or with the window.
    std::unique_ptr<Controls> retired_;
    // The window's close callback reaches the dialog only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
