/*
 * Keeps passwords in the desktop's secret service through libsecret without letting a stuck
 * service hold the caller past a set time. Each operation packs its blocking libsecret call into a
 * lambda, which run() executes on a new thread with a shared Job; finish() puts the result there
 * and wakes the caller. A timeout, a failed call or a missing session bus sets unreachable_, and
 * from then on run() answers unavailable without starting a thread.
 */
#include "app/config_secret_store.h"

#include <libsecret/secret.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace lyr::config
{

namespace
{

// The attribute names here must match those passed to each libsecret call below, and changing them
// or the schema name would leave items already stored unfound. The schema is static because a
// worker left behind by a timeout may still be using it.
const SecretSchema* Schema()
{
    static const SecretSchema schema = {
        "org.tessellink.tqclient.Setting",
        SECRET_SCHEMA_NONE,
        {
            {"file", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"section", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// True when a session bus can be found without starting one. Without this check the
// D-Bus library would "autolaunch" a private bus (and with it a locked keyring that
// prompts) on an X display that has no session bus.
bool SessionBusKnown()
{
    // An empty variable counts as unset, so the lookup goes on to the runtime directory.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    {
        // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus, which must exist and
        // be a socket; a plain file of that name does not count.
        const std::string socket_path = std::string(runtime) + "/bus";
        struct stat st{};
        return stat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    return false;
}

// One libsecret call, run on its own thread so that the caller can stop waiting.
struct Job
{
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;                       // guarded by mutex
    secret_store::result outcome = secret_store::result::unavailable; // guarded by mutex
    std::string secret;                      // guarded by mutex
    std::string error_text;                  // guarded by mutex
    GCancellable* cancellable = g_cancellable_new();

    // Runs when the last shared_ptr goes, in the caller or in a detached worker, so the
    // cancellable outlives the call that uses it.
    ~Job() { g_object_unref(cancellable); }
};

class desktop_secret_store final : public secret_store
{
public:
    explicit desktop_secret_store(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    result store(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view secret) override
    {
        std::string label = "Tessellink settings: ";
        label.append(section).append("/").append(key);
        // The lambda owns copies of every string: after a timeout the worker may still read them
        // when the caller's views are gone.
        return run("store", [f = std::string(file), s = std::string(section), k = std::string(key),
                             v = std::string(secret), label](Job& job) {
            GError* error = nullptr;
            const gboolean ok =
                secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(),
                                           job.cancellable, &error, "file", f.c_str(), "section", s.c_str(), "key",
                                           k.c_str(), nullptr);
            return finish(job, error, ok ? result::ok : result::unavailable, {});
        });
    }

    result lookup(std::string_view file, std::string_view section, std::string_view key,
                  std::string& secret) override
    {
        std::string found;
        const auto outcome = run(
            "lookup",
            [f = std::string(file), s = std::string(section), k = std::string(key)](Job& job) {
                GError* error = nullptr;
                gchar* value = secret_password_lookup_sync(Schema(), job.cancellable, &error, "file", f.c_str(),
                                                           "section", s.c_str(), "key", k.c_str(), nullptr);
                std::string text;
                if (value != nullptr)
                {
                    // Copied first, because libsecret's buffer has to go back through
                    // secret_password_free.
                    text = value;
                    secret_password_free(value);
                }
                return finish(job, error, value != nullptr ? result::ok : result::not_found, std::move(text));
            },
            &found);
        // The caller's string is left untouched unless a password was found.
        if (outcome == result::ok)
            secret = std::move(found);
        return outcome;
    }

    result clear(std::string_view file, std::string_view section, std::string_view key) override
    {
        return run("clear", [f = std::string(file), s = std::string(section), k = std::string(key)](Job& job) {
            GError* error = nullptr;
            const gboolean removed = secret_password_clear_sync(Schema(), job.cancellable, &error, "file",
                                                                f.c_str(), "section", s.c_str(), "key", k.c_str(),
                                                                nullptr);
            // False without an error means that no item matched, which is not_found and leaves the
            // store reachable.
            return finish(job, error, removed ? result::ok : result::not_found, {});
        });
    }

private:
    // Publishes the worker's result and takes ownership of error. An error overrides the outcome
    // passed in: a lookup that returns null is not_found when error is null, but unavailable when
    // it is set.
    static result finish(Job& job, GError* error, result outcome, std::string secret)
    {
        std::lock_guard lock(job.mutex);
        if (error != nullptr)
        {
            job.outcome = result::unavailable;
            job.error_text = error->message != nullptr ? error->message : "unknown error";
            g_error_free(error);
        }
        else
        {
            job.outcome = outcome;
            job.secret = std::move(secret);
        }
        job.done = true;
        job.done_cv.notify_all();
        return job.outcome;
    }

    // Runs work on its own thread and waits at most timeout_ for finish() to set done. Work must
    // end in finish(), or the caller waits out the full timeout. The secret is handed over only
    // when the outcome is ok or not_found.
    result run(const char* what, std::function<result(Job&)> work, std::string* secret = nullptr)
    {
        if (unreachable_.load())
            return result::unavailable;
        if (!SessionBusKnown())
        {
            mark_unreachable(what, "no session bus");
            return result::unavailable;
        }

        auto job = std::make_shared<Job>();
        // The thread owns a reference: after a timeout it is left to finish on its own.
        std::thread worker([job, work = std::move(work)] { work(*job); });

        std::unique_lock lock(job->mutex);
        // The predicate covers spurious wakeups and a worker that finished before this wait began.
        if (!job->done_cv.wait_for(lock, timeout_, [&] { return job->done; }))
        {
            lock.unlock();
            // Cancelling asks the libsecret call to give up early; detaching is needed because
            // destroying a joinable std::thread terminates the program.
            g_cancellable_cancel(job->cancellable);
            worker.detach();
            mark_unreachable(what, "no answer in time");
            return result::unavailable;
        }
        const auto outcome = job->outcome;
        // One failed call is enough to stop using the service: after a refused store, the next
        // lookup returns unavailable without asking.
        if (outcome == result::unavailable)
        {
            const std::string reason = job->error_text;
            lock.unlock();
            worker.join();
            mark_unreachable(what, reason);
            return outcome;
        }
        if (secret != nullptr)
            *secret = std::move(job->secret);
        lock.unlock();
        worker.join();
        return outcome;
    }

    void mark_unreachable(const char* what, const std::string& reason)
    {
        unreachable_.store(true);
        // spdlog::get returns null when no logger named "Error" is registered; the flag is set all
        // the same and only the message is lost.
        if (auto log = spdlog::get("Error"))
            log->error("config_secret_store :: {0}, secret store unreachable ({1}); new passwords are kept in "
                       "memory for this run",
                       what, reason);
    }

    std::chrono::milliseconds timeout_;
    std::atomic<bool> unreachable_{false};
};

} // namespace

std::shared_ptr<secret_store> secret_store::make_desktop(std::chrono::milliseconds timeout)
{
    return std::make_shared<desktop_secret_store>(timeout);
}

} // namespace lyr::config
