// The camera section: the camera and resolution choice and the live, mirrored preview.
//
//   ChangeCamera -> CaptureVideoSession (camera thread) --local output--> RendererVideoSession
//   videoTimer (40 ms) -> window redraw of the preview -> renderer control draws the newest picture
//                      -> marker SettingsPreviewRepainted -> previewGate_ lets the next redraw out

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "client/common/UserEvents.h"
#include "client/settings/ErrorTextTheme.h"
#include "media/Resolution.h"
#include "toolkit/locale_selector.h"
#include "toolkit/tools.h"

#include <spdlog/spdlog.h>

#include <string>

namespace Client
{

namespace
{

// Offers the usable cameras with their sizes, shows a live preview while the section is on view
// and stores the choice on OK. ShowCamera rebuilds the choices and fills the selects; the select's
// change callback leads to ChangeCamera, which starts the capture. Item ids are positions in
// cameraChoices_ and in the chosen camera's formats, so lists and choices must be rebuilt
// together. Notices from the capture arrive on the camera's thread and are posted to the UI
// thread, where ApplyCameraNotice touches the controls. HideCamera stops the timer, the capture
// and the renderer before it takes the controls away.
constexpr lyr::rect kPreview{210, 30, 690, 280};
constexpr std::uint32_t kPreviewInterval = 40; // 25 pictures a second

// The packed resolution is split by Video::GetValues, so one that unpacks to 640 and 480 reads
// "640x480".
std::string SizeText(unsigned resolution)
{
    const auto v = Video::GetValues(resolution);
    return std::to_string(v.width) + "x" + std::to_string(v.height);
}

// The part of a listed camera the preview can use: its sizes that name a frame format. A
// camera left without any is not offered; starting it would have no format to ask for.
std::optional<Device> Usable(const Device& device)
{
    if (device.type != Proto::DeviceType::Camera)
        return std::nullopt;
    // Filters a copy, so the listed device keeps its full format list. Positions shift with the
    // filter: if the first of three formats has no color space, the second becomes 0 and the third
    // 1, and those are the indices the resolution select uses.
    Device usable = device;
    usable.formats.clear();
    for (const auto& format : device.formats)
        if (!format.color_spaces.empty())
            usable.formats.push_back(format);
    // With this check a choice has at least one format, and each of its formats has a color space;
    // ChangeCamera relies on both when it falls back to format 0 and takes front().
    if (usable.formats.empty())
    {
        if (auto log = spdlog::get("Error"))
            log->error("SettingsDialog :: camera {0} offers no usable format, left out", device.name);
        return std::nullopt;
    }
    return usable;
}

} // namespace

void SettingsDialog::ShowCamera()
{
    // Listed afresh at each showing, so cameras plugged in or out in the meantime are taken into
    // account.
    cameras_.clear();
    cameraLister_(cameras_);
    cameraChoices_.clear();
    for (const auto& device : cameras_)
        if (auto usable = Usable(device))
            cameraChoices_.push_back(std::move(*usable));

    std::vector<lyr::select_item> items;
    const std::string stored = lyr::config::get_string("CaptureDevices", "CameraName", "");
    for (std::size_t i = 0; i < cameraChoices_.size(); ++i)
    {
        const auto id = static_cast<std::int64_t>(i);
        items.push_back({id, cameraChoices_[i].name});
        // The test for -1 keeps a choice made earlier in this opening ahead of the stored name,
        // and makes the first of several matches win.
        if (currentCamera_ == -1 && cameraChoices_[i] == stored) // by its name or its system name
            currentCamera_ = id;
    }
    // The new list may be shorter than the one the index came from: index 2 with two cameras left
    // becomes -1, and the first camera is selected below.
    if (currentCamera_ >= static_cast<std::int64_t>(cameraChoices_.size()))
        currentCamera_ = -1;
    cameraSelect_->set_items(items);
    cameraSelect_->select_item_id(currentCamera_ == -1 ? 0 : currentCamera_);

    window_->add_control(noSignalImage_, kPreview);
    window_->add_control(rendererVideoSession_.GetControl(), kPreview);
    window_->add_control(cameraSelect_, {210, 290, 690, 315});
    window_->add_control(cameraResolutionText_, {210, 330, 360, 350});
    window_->add_control(resolutionSelect_, {365, 325, 690, 350});
    window_->add_control(cameraErrorText_, {210, 360, 690, 395});
    cameraSelect_->update_theme(nullptr);
    resolutionSelect_->update_theme(nullptr);
    cameraErrorText_->update_theme(MakeErrorTextTheme());

    // With no camera the renderer and the timer are not started. Its control is hidden, which
    // leaves the no-signal picture that shares its rectangle.
    if (items.empty())
    {
        cameraSelect_->disable();
        resolutionSelect_->disable();
        rendererVideoSession_.GetControl()->hide();
        cameraErrorText_->set_text(lyr::locale("message", "no_camera_in_system"));
        return;
    }
    // Cameras again after a time without: the choices are usable once more.
    cameraSelect_->enable();
    resolutionSelect_->enable();
    window_->set_focused(cameraSelect_);
    rendererVideoSession_.SetLocalCVS(captureVideoSession_);
    rendererVideoSession_.Start(0, 0, 0, "");
    // Must come before the timer starts, so that the first tick finds the preview's real place in
    // previewArea_.
    PlacePreview();
    // A redraw left unanswered by an earlier showing must not hold back the first one of this
    // showing.
    previewGate_.Reset();
    videoTimer_.start(kPreviewInterval);
}

void SettingsDialog::HideCamera()
{
    // The timer goes first, so no new redraw is asked for while the capture and the renderer are
    // being stopped. This also runs for a section that was not on view, because ChangeListItem and
    // Closed hide without asking.
    videoTimer_.stop();
    captureVideoSession_->Stop();
    // A notice kept from this showing would otherwise be applied by Run when the window is next
    // opened.
    pendingCameraNotice_.store(0);
    rendererVideoSession_.Stop();
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(noSignalImage_),
                          std::static_pointer_cast<lyr::i_control>(rendererVideoSession_.GetControl()),
                          std::static_pointer_cast<lyr::i_control>(cameraSelect_),
                          std::static_pointer_cast<lyr::i_control>(cameraResolutionText_),
                          std::static_pointer_cast<lyr::i_control>(resolutionSelect_),
                          std::static_pointer_cast<lyr::i_control>(cameraErrorText_)})
        window_->remove_control(c);
}

void SettingsDialog::ChangeCamera(int index, std::int64_t id)
{
    // An id is its item's position, so a pair that disagrees does not belong to the present list
    // and is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= cameraChoices_.size() || id != index)
        return;
    currentCamera_ = id;
    const Device device = cameraChoices_[static_cast<std::size_t>(index)];
    // Fills and selects the resolution first; the lines below read the format back from that
    // select.
    FillResolutions(device);

    const auto chosen = resolutionSelect_->selected_item().id;
    const auto format = (chosen >= 0 && static_cast<std::size_t>(chosen) < device.formats.size())
                            ? static_cast<std::size_t>(chosen)
                            : 0;
    // The running capture is stopped before it gets another device, then started with the format's
    // first color space.
    captureVideoSession_->Stop();
    captureVideoSession_->SetDevice(device);
    captureVideoSession_->Start(0, device.formats[format].color_spaces.front(), 0, "");
    // The preview may be hidden since a camera error or a time without cameras; a newly chosen
    // camera brings it back and clears the old message.
    rendererVideoSession_.GetControl()->show();
    cameraErrorText_->set_text("");
}

void SettingsDialog::FillResolutions(const Device& device)
{
    // A Flops value of 400000000 or more asks for 480, a lower or absent one for 240. The result
    // only serves as the default when no resolution is stored.
    const unsigned short wanted = lyr::config::get_int("User", "Flops", 0) >= 400000000 ? 480 : 240;
    const unsigned best = GetBestResolution(device.formats, wanted);
    const auto stored = static_cast<unsigned>(
        lyr::config::get_int("CaptureDevices", "CameraResolution", static_cast<int>(best)));
    // Position 0 stands when the stored resolution is not among this camera's formats. There is no
    // break in the loop, so of two equal resolutions the later one is selected.
    currentResolution_ = 0;
    std::vector<lyr::select_item> items;
    for (std::size_t i = 0; i < device.formats.size(); ++i)
    {
        items.push_back({static_cast<std::int64_t>(i), SizeText(device.formats[i].resolution)});
        if (device.formats[i].resolution == stored)
            currentResolution_ = static_cast<std::int64_t>(i);
    }
    resolutionSelect_->set_items(items);
    resolutionSelect_->select_item_id(currentResolution_);
}

void SettingsDialog::ChangeResouliton(int index, std::int64_t id)
{
    if (cameraChoices_.empty())
        return;
    cameraErrorText_->set_text("");
    const auto camera = cameraSelect_->selected_item().id;
    if (camera < 0 || static_cast<std::size_t>(camera) >= cameraChoices_.size())
        return;
    // The index counts within the selected camera's filtered formats, the same list
    // FillResolutions built the items from.
    const auto& formats = cameraChoices_[static_cast<std::size_t>(camera)].formats;
    if (index < 0 || static_cast<std::size_t>(index) >= formats.size())
        return;
    currentResolution_ = id;
    const unsigned resolution = formats[static_cast<std::size_t>(index)].resolution;
    // Capture and renderer are told the same size, and the capture goes on without a restart.
    captureVideoSession_->SetResolution(resolution);
    rendererVideoSession_.SetResolution(resolution);
}

void SettingsDialog::PlacePreview()
{
    // Translates the fixed rectangle to where the window now lies. RedrawVideo reads the result
    // from the timer, hence the mutex.
    const lyr::rect area = lyr::get_control_position(kPreview, std::weak_ptr<lyr::window>(window_));
    std::lock_guard lock(previewMutex_);
    previewArea_ = area;
}

void SettingsDialog::RedrawVideo()
{
    // A token of 0 means the previous redraw has not been reported as drawn, and this tick is
    // dropped. If that report takes 100 ms, the ticks at 40 and 80 ms do nothing and the one at
    // 120 ms draws, so redraws do not pile up in the queue.
    const std::int32_t token = previewGate_.Open();
    if (token == 0)
        return;
    lyr::rect area;
    {
        // The lock covers the copy only and is not held across the redraw.
        std::lock_guard lock(previewMutex_);
        area = previewArea_;
    }
    window_->redraw(area, false);
    // Behind the redraw, the marker that tells it has been drawn.
    window_->emit_event(UserEventId::SettingsPreviewRepainted, token);
}

void SettingsDialog::ReceiveDeviceNotify(DeviceNotifyType type)
{
    // The camera's thread: the section's controls are the UI thread's, so only post.
    switch (type)
    {
    case DeviceNotifyType::CameraError:
    case DeviceNotifyType::Overload:
    case DeviceNotifyType::BackToNormal:
        // Kept too: a camera failing at once reports before Run has opened the window, when
        // a post has no window to reach.
        pendingCameraNotice_.store(static_cast<int>(type));
        window_->emit_event(UserEventId::SettingsCameraNotice, static_cast<std::int32_t>(type));
        break;
    default:
        break;
    }
}

void SettingsDialog::ApplyCameraNotice(int type)
{
    // Cleared as soon as a notice is handled, so that Run does not apply it a second time.
    pendingCameraNotice_.store(0);
    // A notice posted before the section was left is out of date once the preview is gone.
    if (sectionList_->selected_item() != CameraSection)
        return;
    switch (static_cast<DeviceNotifyType>(type))
    {
    case DeviceNotifyType::Overload:
        cameraErrorText_->set_text(lyr::locale("message", "camera_slow_warn"));
        break;
    case DeviceNotifyType::BackToNormal:
        cameraErrorText_->set_text("");
        break;
    case DeviceNotifyType::CameraError:
        // Hiding the renderer uncovers the no-signal picture; ChangeCamera shows it again.
        rendererVideoSession_.GetControl()->hide();
        cameraErrorText_->set_text(lyr::locale("message", "camera_busy_error"));
        break;
    default:
        break;
    }
}

void SettingsDialog::UpdateCamera()
{
    // When the section was not shown in this opening the select is empty, so nothing is written
    // and the stored camera stays.
    const auto camera = cameraSelect_->selected_item().id;
    if (cameraSelect_->items().empty() || camera < 0 || static_cast<std::size_t>(camera) >= cameraChoices_.size())
        return;
    const Device& c = cameraChoices_[static_cast<std::size_t>(camera)];
    lyr::config::set_string("CaptureDevices", "CameraName", c.name);
    const auto format = resolutionSelect_->selected_item().id;
    if (format >= 0 && static_cast<std::size_t>(format) < c.formats.size())
        lyr::config::set_int("CaptureDevices", "CameraResolution",
                             static_cast<int>(c.formats[static_cast<std::size_t>(format)].resolution));
}

void SettingsDialog::UpdateCameras()
{
    if (sectionList_->selected_item() != CameraSection)
        return;
    // The old index could name another camera in the new list; -1 makes ShowCamera match by the
    // stored name again.
    currentCamera_ = -1;
    currentResolution_ = -1;
    ShowCamera();
}

} // namespace Client
