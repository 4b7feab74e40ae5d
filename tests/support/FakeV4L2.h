/*
 * Stands in for the system calls a camera makes on V4L2 devices and keeps the whole driver state
 * in memory. A test adds nodes and a frame source; the camera code then calls the overrides, where
 * Open ties a number to a node's path and Ioctl finds the node through it, records the request,
 * applies an injected failure and only then acts. S_FMT fixes the image size, REQBUFS allocates
 * buffers of that size, QBUF marks them queued and DQBUF fills one from the source, so they must
 * come in that order. Buffers and streaming state are shared by all descriptors, and mutex_ guards
 * everything but the clock, which is atomic.
 */
#pragma once

// A replayed Video4Linux2 driver for camera tests: capture nodes with their formats and
// sizes, the memory-mapped streaming sequence (REQBUFS, QUERYBUF, mmap, QBUF, STREAMON,
// DQBUF, STREAMOFF) with frames a test supplies, a record of every request made, and
// failures injected into any request. A virtual capture clock goes with it: waiting moves
// its time forward at once, and a poll that finds no frame moves it by a millisecond. A
// driver slower than asked fills its buffers on that clock: a wait for a frame not filled yet
// moves the clock to the frame's time or to the wait's end, and a poll without a wait costs
// what the system call does.
// Header-only, since it implements the devices' seam and only devices tests use it.

#include "devices/CaptureClock.h"
#include "devices/V4LCommon.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tqtest
{

// The virtual steady clock. Its time is process-wide so that a Common::TimeMeter, which
// takes a plain function, can run on it too (VirtualMicroseconds).
class VirtualCaptureClock : public Camera::ICaptureClock
{
public:
    // The time belongs to the process, so constructing a clock sets it back for every other user
    // of it too.
    VirtualCaptureClock() { Now().store(1000000000000); } // 1000 s, far from zero
    int64_t NowNs() override { return Now().load(); }
    void WaitUntilNs(int64_t deadline) override
    {
        int64_t now = Now().load();
        // The exchange loop never moves time backwards. If the deadline is 1500 and another thread
        // takes the clock from 1000 to 1600 meanwhile, the exchange fails, reloads 1600 and the
        // loop ends there.
        while (now < deadline && !Now().compare_exchange_weak(now, deadline))
        {
        }
    }
    void Advance(int64_t ns) { Now().fetch_add(ns); }

    static std::atomic<int64_t>& Now()
    {
        // A static inside an inline member function is one object for the whole program, even when
        // several source files include this header.
        static std::atomic<int64_t> now{1000000000000};
        return now;
    }
    static int64_t VirtualMicroseconds() { return Now().load() / 1000; }
};

// The clock is borrowed and must outlive this object. Setters and queries take the same lock as
// the overrides, so a test may call them while a capture thread runs.
class FakeV4L2 : public V4L::IV4L2
{
public:
    struct Format
    {
        uint32_t fourcc = 0;
        std::string description;
        // Width and height pairs, reported in this order as the enumeration index counts up;
        // unused when stepwise is set.
        std::vector<std::pair<unsigned, unsigned>> sizes;
        bool stepwise = false; // sizes are offered as a range only
    };
    struct Node
    {
        std::string card = "Fake Camera";
        uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // False makes Stat describe the path as a regular file.
        bool char_device = true;
        std::vector<Format> formats;
    };
    // The format the driver answers S_FMT with; unset fields keep what was asked.
    struct Answer
    {
        uint32_t fourcc = 0;
        unsigned width = 0;
        unsigned height = 0;
    };
    // Frame n (0, 1, ...) as the driver fills it in the answered format.
    using FrameSource = std::function<std::vector<uint8_t>(uint64_t n)>;

    explicit FakeV4L2(VirtualCaptureClock* clock = nullptr) : clock_(clock) {}

    void AddNode(const std::string& path, Node node)
    {
        std::lock_guard lock(mutex_);
        // Adding a path again replaces its node, and descriptors already open on it see the new
        // one, since Ioctl looks the node up by path on each request.
        nodes_[path] = std::move(node);
    }
    void SetFrames(FrameSource source)
    {
        std::lock_guard lock(mutex_);
        frames_ = std::move(source);
    }
    void SetAnswer(Answer answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    // Sets how many buffers REQBUFS hands out whatever was asked: with 2 set, a request for 4 gets
    // 2. Zero leaves the asked count.
    void SetGrantedBuffers(uint32_t count)
    {
        std::lock_guard lock(mutex_);
        granted_ = count;
    }
    // The request (its name as in Calls, or "open", "mmap", "stat") fails with `error`
    // once it has succeeded `after` times.
    void FailAfter(const std::string& request, int error, int after = 0)
    {
        std::lock_guard lock(mutex_);
        // The limit is compared with the count since this object was created, so requests made
        // before this call are included. QBUF and QUERYBUF go by the bare name here, without the
        // index that Calls shows.
        failures_[request] = {after, error};
    }
    // The next `count` polls find no frame.
    void NotReady(int count)
    {
        std::lock_guard lock(mutex_);
        // Adds to what is left: NotReady(2) followed by NotReady(3) makes five empty polls.
        not_ready_ += count;
    }
    // The driver fills a buffer once every `interval_ns` of the virtual clock from STREAMON
    // on, whatever rate was asked (a camera in low light); 0, the default: whenever one is
    // queued. Needs the clock.
    void SetFrameInterval(int64_t interval_ns)
    {
        std::lock_guard lock(mutex_);
        interval_ns_ = interval_ns;
    }
    // The readiness checks made so far.
    size_t ReadinessChecks() const
    {
        std::lock_guard lock(mutex_);
        return readiness_checks_;
    }

    // Returns a copy, in call order. Requests that fail by injection are in it, but an ioctl on an
    // unknown descriptor is not; opens are listed by Opened instead.
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Matches the whole record, so queued buffers are counted as "QBUF 0", "QBUF 1" and so on;
    // plain "QBUF" matches nothing.
    size_t Count(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), name));
    }
    std::vector<std::string> Opened() const
    {
        std::lock_guard lock(mutex_);
        return opened_paths_;
    }
    // Descriptors and mappings still held by the camera.
    size_t OpenDescriptors() const
    {
        std::lock_guard lock(mutex_);
        return fds_.size();
    }
    size_t Mappings() const
    {
        std::lock_guard lock(mutex_);
        return mapped_.size();
    }
    // The format as the camera passed it to the last S_FMT, before the answer replaced any field.
    v4l2_pix_format AskedFormat() const
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    v4l2_fract TimePerFrame() const
    {
        std::lock_guard lock(mutex_);
        return time_per_frame_;
    }

    // The seam.
    int Stat(const char* path, struct stat* st) override
    {
        std::lock_guard lock(mutex_);
        if (Injected("stat"))
            return -1;
        auto it = nodes_.find(path);
        if (it == nodes_.end())
        {
            errno = ENOENT;
            return -1;
        }
        std::memset(st, 0, sizeof *st);
        st->st_mode = it->second.char_device ? S_IFCHR | 0660 : S_IFREG | 0644;
        return 0;
    }
    int Open(const char* path, int) override
    {
        std::lock_guard lock(mutex_);
        // Recorded before the checks, so attempts that fail are listed too.
        opened_paths_.push_back(path);
        if (Injected("open"))
            return -1;
        auto it = nodes_.find(path);
        if (it == nodes_.end())
        {
            errno = ENOENT;
            return -1;
        }
        // Numbers are not reused, so a descriptor kept after Close fails with EBADF instead of
        // reaching a newer one. They mean nothing to the system and work only through this class.
        const int fd = next_fd_++;
        fds_[fd] = path;
        return fd;
    }
    int Close(int fd) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("close");
        if (fds_.erase(fd) == 0)
        {
            errno = EBADF;
            return -1;
        }
        // This frees the memory behind the mappings, so a mapped address must not be used after
        // Close. The addresses stay in mapped_, which lets Mappings() still show those that were
        // not unmapped.
        buffers_.clear();
        streaming_ = false;
        return 0;
    }
    void* Mmap(size_t length, int fd, off_t offset) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("mmap");
        if (Injected("mmap") || !fds_.count(fd))
            return MAP_FAILED;
        // Undoes the offset given by QUERYBUF: buffer 2 has offset 8192, and 8192 / 4096 is 2. The
        // offset is only a token, so buffers larger than a page do not collide.
        const size_t index = static_cast<size_t>(offset) / kPage;
        if (index >= buffers_.size() || buffers_[index].data.size() != length)
        {
            errno = EINVAL;
            return MAP_FAILED;
        }
        // The mapping is the buffer's own storage, so what DQBUF writes there is at once visible
        // to the camera.
        void* p = buffers_[index].data.data();
        mapped_.insert(p);
        return p;
    }
    int Munmap(void* address, size_t) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("munmap");
        if (mapped_.erase(address) == 0)
        {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    int Readable(int fd, int64_t wait_ns) override
    {
        bool ready = false;
        {
            // The lock ends with this block, before the real sleep below, so that other threads
            // can queue buffers or stop the stream meanwhile.
            std::lock_guard lock(mutex_);
            ++readiness_checks_;
            if (!fds_.count(fd))
            {
                errno = EBADF;
                return -1;
            }
            if (not_ready_ > 0)
                --not_ready_;
            else
                ready = streaming_ && frames_ &&
                        std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.queued; });
            // Here a buffer is queued but its frame is not due yet; this happens only when a frame
            // interval is set.
            if (ready && !Filled())
            {
                if (wait_ns <= 0)
                {
                    clock_->Advance(kPollCost);
                    return 0;
                }
                const int64_t due = stream_start_ + (stream_frames_ + 1) * interval_ns_;
                // Time jumps to the frame or to the end of the wait, whichever is earlier. With
                // the frame due in 50 ms, a wait of 20 ms moves the clock by 20 and returns 0; a
                // wait of 100 ms moves it by 50 and returns 1.
                clock_->WaitUntilNs(std::min(clock_->NowNs() + wait_ns, due));
                return Filled() ? 1 : 0;
            }
        }
        if (!ready)
        {
            if (clock_)
                clock_->Advance(1000000);
            // A short real sleep keeps a polling loop from spinning, since the virtual clock by
            // itself takes no real time.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return ready ? 1 : 0;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard lock(mutex_);
        const std::string name = Name(request);
        auto fd_it = fds_.find(fd);
        if (fd_it == fds_.end())
        {
            errno = EBADF;
            return -1;
        }
        const Node& node = nodes_[fd_it->second];
        // QBUF and QUERYBUF are recorded with their index.
        std::string record = name;
        if (request == VIDIOC_QBUF || request == VIDIOC_QUERYBUF)
            record += " " + std::to_string(static_cast<v4l2_buffer*>(arg)->index);
        // Recorded before the failure check, so a test can see the request that was made to fail.
        calls_.push_back(record);
        if (Injected(name))
            return -1;

        switch (request)
        {
            case VIDIOC_QUERYCAP:
            {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", node.card.c_str());
                cap->capabilities = node.capabilities;
                return 0;
            }
            case VIDIOC_ENUM_FMT:
            {
                auto* desc = static_cast<v4l2_fmtdesc*>(arg);
                // EINVAL past the last entry is how a V4L2 enumeration tells the caller to stop.
                if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= node.formats.size())
                    return Error(EINVAL);
                const Format& f = node.formats[desc->index];
                desc->pixelformat = f.fourcc;
                std::snprintf(reinterpret_cast<char*>(desc->description), sizeof desc->description, "%s",
                              f.description.c_str());
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES:
            {
                auto* size = static_cast<v4l2_frmsizeenum*>(arg);
                for (const Format& f : node.formats)
                {
                    if (f.fourcc != size->pixel_format)
                        continue;
                    if (f.stepwise)
                    {
                        // A range is a single entry, so only index 0 exists.
                        if (size->index != 0)
                            return Error(EINVAL);
                        size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                        // In field order: widths from 160 to 1920 in steps of 16, heights from 120
                        // to 1080 in steps of 8.
                        size->stepwise = {160, 1920, 16, 120, 1080, 8};
                        return 0;
                    }
                    if (size->index >= f.sizes.size())
                        return Error(EINVAL);
                    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    size->discrete.width = f.sizes[size->index].first;
                    size->discrete.height = f.sizes[size->index].second;
                    return 0;
                }
                return Error(EINVAL);
            }
            case VIDIOC_CROPCAP:
            {
                auto* cc = static_cast<v4l2_cropcap*>(arg);
                cc->defrect = {0, 0, 1280, 720};
                return 0;
            }
            case VIDIOC_S_CROP: return 0;
            case VIDIOC_S_FMT:
            {
                auto* fmt = static_cast<v4l2_format*>(arg);
                // Must be copied before the answer is applied, since pix below refers to the
                // caller's structure and is overwritten.
                asked_ = fmt->fmt.pix;
                v4l2_pix_format& pix = fmt->fmt.pix;
                if (answer_.fourcc)
                    pix.pixelformat = answer_.fourcc;
                if (answer_.width)
                    pix.width = answer_.width;
                if (answer_.height)
                    pix.height = answer_.height;
                // Computed after the answer, because both sizes follow from the format and width
                // that were granted. YUYV at 640x480 gives 1280 bytes per line and 614400 bytes
                // per image.
                pix.bytesperline = BytesPerLine(pix.pixelformat, pix.width);
                pix.sizeimage = ImageBytes(pix);
                current_ = pix;
                return 0;
            }
            case VIDIOC_G_PARM:
            {
                auto* parm = static_cast<v4l2_streamparm*>(arg);
                parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                // A thirtieth of a second, whatever S_PARM has set.
                parm->parm.capture.timeperframe = {1, 30};
                return 0;
            }
            case VIDIOC_S_PARM:
                // Only remembered for TimePerFrame(); the pace of frames comes from
                // SetFrameInterval.
                time_per_frame_ = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
                return 0;
            case VIDIOC_REQBUFS:
            {
                auto* req = static_cast<v4l2_requestbuffers*>(arg);
                if (req->memory != V4L2_MEMORY_MMAP)
                    return Error(EINVAL);
                req->count = granted_ ? granted_ : req->count;
                // Replaces all earlier buffers, so addresses mapped from them are no longer valid.
                // The size comes from the last S_FMT; without one the buffers are empty.
                buffers_.assign(req->count, Buffer{});
                for (auto& b : buffers_)
                    b.data.assign(current_.sizeimage, 0);
                return 0;
            }
            case VIDIOC_QUERYBUF:
            {
                auto* buf = static_cast<v4l2_buffer*>(arg);
                if (buf->index >= buffers_.size())
                    return Error(EINVAL);
                buf->length = static_cast<uint32_t>(buffers_[buf->index].data.size());
                buf->m.offset = buf->index * kPage;
                return 0;
            }
            case VIDIOC_QBUF:
            {
                auto* buf = static_cast<v4l2_buffer*>(arg);
                // A buffer must be dequeued before it can be queued again.
                if (buf->index >= buffers_.size() || buffers_[buf->index].queued)
                    return Error(EINVAL);
                buffers_[buf->index].queued = true;
                return 0;
            }
            case VIDIOC_STREAMON:
                streaming_ = true;
                // The start of the frame schedule. Restarting the stream begins the schedule anew,
                // but delivered_ runs on, so the source does not see frame numbers repeat.
                stream_start_ = clock_ ? clock_->NowNs() : 0;
                stream_frames_ = 0;
                return 0;
            case VIDIOC_STREAMOFF: streaming_ = false; return 0;
            case VIDIOC_DQBUF:
            {
                auto* buf = static_cast<v4l2_buffer*>(arg);
                // Picks the queued buffer with the lowest index, whichever was queued first.
                auto it = std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.queued; });
                if (!streaming_ || it == buffers_.end() || !frames_ || !Filled())
                    return Error(EAGAIN);
                ++stream_frames_;
                // The source runs with mutex_ held, so it must not call back into this object.
                std::vector<uint8_t> frame = frames_(delivered_++);
                // A longer frame is cut to the buffer; a shorter one leaves the old bytes behind
                // it, and bytesused tells the camera where the new data ends.
                const size_t n = std::min(frame.size(), it->data.size());
                std::memcpy(it->data.data(), frame.data(), n);
                it->queued = false;
                buf->index = static_cast<uint32_t>(it - buffers_.begin());
                buf->bytesused = static_cast<uint32_t>(n);
                buf->length = static_cast<uint32_t>(it->data.size());
                return 0;
            }
            default: return Error(ENOTTY);
        }
    }

    static uint32_t BytesPerLine(uint32_t fourcc, unsigned width)
    {
        switch (fourcc)
        {
            case V4L2_PIX_FMT_YUYV:
            case V4L2_PIX_FMT_UYVY: return width * 2;
            case V4L2_PIX_FMT_RGB24:
            case V4L2_PIX_FMT_BGR24: return width * 3;
            case V4L2_PIX_FMT_RGB32:
            case V4L2_PIX_FMT_BGR32:
            case V4L2_PIX_FMT_XBGR32: return width * 4;
            case V4L2_PIX_FMT_YUV420:
            // For planar formats this is the line of the luma plane alone; ImageBytes adds the
            // colour planes.
            case V4L2_PIX_FMT_NV12: return width;
            default: return 0; // compressed
        }
    }

private:
    static constexpr size_t kPage = 4096;
    // What a poll that finds nothing costs on the virtual clock: a system call's time.
    static constexpr int64_t kPollCost = 10000;
    // The data must not be resized between REQBUFS calls, because Mmap hands out its address.
    struct Buffer
    {
        std::vector<uint8_t> data;
        bool queued = false;
    };
    struct Failure
    {
        int after = 0;
        int error = 0;
    };

    static uint32_t ImageBytes(const v4l2_pix_format& pix)
    {
        if (pix.bytesperline == 0)
            return pix.width * pix.height * 2; // room for any compressed picture of the size
        // Colour adds half of the luma plane: 640x480 takes 307200 * 3 / 2 = 460800 bytes.
        if (pix.pixelformat == V4L2_PIX_FMT_YUV420 || pix.pixelformat == V4L2_PIX_FMT_NV12)
            return pix.bytesperline * pix.height * 3 / 2;
        return pix.bytesperline * pix.height;
    }

    // Whether the driver has filled the next frame by now (mutex_ held).
    bool Filled() const
    {
        // Frame k since STREAMON is due k intervals after it. At 50 ms per frame, with two
        // dequeued, the third is due at 150 ms; a reader that comes late finds the overdue frames
        // ready one after another, as far as buffers are queued.
        return interval_ns_ == 0 || clock_->NowNs() >= stream_start_ + (stream_frames_ + 1) * interval_ns_;
    }

    static int Error(int error)
    {
        errno = error;
        return -1;
    }

    // Counts the request and says whether it fails now (mutex_ held).
    bool Injected(const std::string& name)
    {
        // The count goes up on failures as well, so a request that has begun to fail keeps
        // failing. With after = 2, calls see 0, 1 and 2 here, and the third is the first to fail.
        const int done = succeeded_[name]++;
        auto it = failures_.find(name);
        if (it == failures_.end() || done < it->second.after)
            return false;
        errno = it->second.error;
        return true;
    }

    static std::string Name(unsigned long request)
    {
        switch (request)
        {
            case VIDIOC_QUERYCAP: return "QUERYCAP";
            case VIDIOC_ENUM_FMT: return "ENUM_FMT";
            case VIDIOC_ENUM_FRAMESIZES: return "ENUM_FRAMESIZES";
            case VIDIOC_CROPCAP: return "CROPCAP";
            case VIDIOC_S_CROP: return "S_CROP";
            case VIDIOC_S_FMT: return "S_FMT";
            case VIDIOC_G_PARM: return "G_PARM";
            case VIDIOC_S_PARM: return "S_PARM";
            case VIDIOC_REQBUFS: return "REQBUFS";
            case VIDIOC_QUERYBUF: return "QUERYBUF";
            case VIDIOC_QBUF: return "QBUF";
            case VIDIOC_DQBUF: return "DQBUF";
            case VIDIOC_STREAMON: return "STREAMON";
            case VIDIOC_STREAMOFF: return "STREAMOFF";
            // A request unknown here is still recorded, by its number, before Ioctl answers
            // ENOTTY.
            default: return "ioctl " + std::to_string(request);
        }
    }

    mutable std::mutex mutex_;
    // May be null; Readable then only sleeps when it finds no frame, and no frame interval may be
    // set.
    VirtualCaptureClock* clock_;
    std::map<std::string, Node> nodes_;
    std::map<int, std::string> fds_;
    std::vector<std::string> opened_paths_;
    int next_fd_ = 100;
    std::vector<std::string> calls_;
    std::map<std::string, int> succeeded_;
    std::map<std::string, Failure> failures_;
    FrameSource frames_;
    Answer answer_;
    uint32_t granted_ = 0;
    int not_ready_ = 0;
    v4l2_pix_format asked_{};
    v4l2_pix_format current_{};
    v4l2_fract time_per_frame_{};
    std::vector<Buffer> buffers_;
    std::set<void*> mapped_;
    bool streaming_ = false;
    uint64_t delivered_ = 0;
    int64_t interval_ns_ = 0;
    int64_t stream_start_ = 0;
    int64_t stream_frames_ = 0; // frames dequeued since STREAMON
    size_t readiness_checks_ = 0;
};

} // namespace tqtest
