#pragma once

// What the chat pane's per-message benchmarks share: the toolkit on a private Xvfb with the
// built dark theme and English locale, settings and a store in a temporary folder under /tmp,
// and a pane docked beside a call in a 1200 x 700 window, its message list 400 pixels wide. The
// window's repaints are switched off, so that the benchmark's thread measures alone. Anything
// of it that cannot be made ends the program: the benchmark would measure nothing.
//
// Threads: made from the benchmark's thread; the pane is built on the window's event thread.

#include "EventThreadCall.h"
#include "PrivateXvfb.h"
#include "app/config.h"
#include "client/contacts/ContentPanel.h"
#include "controller/Controller.h"
#include "storage/Storage.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tqbench
{

struct IgnoredPaneCallback : Client::ContentPanelCallback
{
    void ContentPanelClosed() override {}
    void ContentPanelPinChanged() override {}
    void ContentPanelWidthChanged(int) override {}
};

struct ChatPaneScene
{
    std::string folder; // removed by the benchmark's main
    std::shared_ptr<lyr::window> host;
    Storage::Storage store;
    Controller::Controller controller;
    IgnoredPaneCallback callback;
    std::unique_ptr<Client::ContentPanel> pane;

    // `folder_pattern` names the temporary folder (mkdtemp), `caption` the window.
    void Open(std::string folder_pattern, const char* caption)
    {
        StartToolkitOnPrivateXvfb();
        const std::string resources = TQ_RESOURCES_DIR;
        if (!lyr::set_default_theme_from_file("dark", resources + "/dark.json") ||
            !lyr::set_locale_from_file(lyr::locale_type::eng, "English", resources + "/en_locale.json"))
        {
            std::fprintf(stderr, "the built resources cannot be read from %s\n", resources.c_str());
            std::exit(1);
        }
        lyr::get_default_theme()->set_string("image", "path", resources + "/images/dark");

        std::vector<char> name(folder_pattern.begin(), folder_pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            std::exit(1);
        folder = name.data();
        lyr::config::use_ini_file(folder + "/settings.ini");
        lyr::config::set_int("ContentPanel", "Width", 412); // a message list 400 pixels wide
        store.Connect(folder + "/local.db");

        host = std::make_shared<lyr::window>("window", nullptr);
        if (!host->init(caption, {0, 0, 1200, 700}, lyr::window_style{}))
        {
            std::fprintf(stderr, "no window for the benchmark\n");
            std::exit(1);
        }
        OnEventThread(host, [this] {
            pane = std::make_unique<Client::ContentPanel>(host, store, controller, callback);
            pane->UpdateTop(50);
            pane->SetConferencingMode();
            pane->Run();
        });
        OnEventThread(host, [] {});
        host->disable_draw();
        if (pane->MessageList()->position().width() != 400)
        {
            std::fprintf(stderr, "the message list is not 400 pixels wide\n");
            std::exit(1);
        }
    }
};

} // namespace tqbench
