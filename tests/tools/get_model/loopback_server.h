// An HTTP server on 127.0.0.1 (cpp-httplib, with range requests) that serves
// files from memory and can be told to fail the ways real servers and
// networks do.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nllb::testing {

struct ServedFile {
    ServedFile(std::string file_bytes, int answer_status = 200)
        : bytes(std::move(file_bytes)), status(answer_status) {}

    std::string bytes;
    int status;                         // another status answers with no file
    std::optional<std::size_t> cut_at;  // the connection drops at this byte of the file
    std::optional<std::size_t> announced;  // a Content-Length other than the file's
    bool ranges = true;                 // false: every answer is the whole file, with status 200
};

class LoopbackServer {
public:
    LoopbackServer() {
        server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket already listens: requests made before the thread runs wait.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void serve(const std::string& path, ServedFile file) {
        const std::lock_guard lock(mutex_);
        files_.insert_or_assign(path, std::move(file));
    }
    // "PATH" or "PATH bytes=N-" for each request, in order.
    std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    void forget_requests() {
        const std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard lock(mutex_);
        const std::string range = request.get_header_value("Range");
        requests_.push_back(request.path + (range.empty() ? "" : " " + range));
        const auto found = files_.find(request.path);
        if (found == files_.end()) {
            response.status = 404;
            return;
        }
        const ServedFile file = found->second;
        if (file.status != 200) {
            response.status = file.status;
            response.set_content("failure page", "text/plain");
            return;
        }
        if (!file.ranges) {
            // Chunked, so that the library applies no range to it.
            response.status = 200;
            response.set_chunked_content_provider(
                "application/octet-stream", [file](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= file.bytes.size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(file.bytes.data() + offset, std::min<std::size_t>(file.bytes.size() - offset, 65536));
                });
            return;
        }
        const std::size_t length = file.announced.value_or(file.bytes.size());
        const std::size_t end = std::min({length, file.bytes.size(), file.cut_at.value_or(length)});
        response.set_content_provider(
            length, "application/octet-stream",
            [file, end](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
                // Past the last byte to send, the connection is dropped.
                if (offset >= end) return false;
                return sink.write(file.bytes.data() + offset, std::min({size, end - offset, std::size_t{65536}}));
            });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, ServedFile> files_;
    std::vector<std::string> requests_;
};

}  // namespace nllb::testing
