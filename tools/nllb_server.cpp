// nllb-server: a local translation server that speaks LibreTranslate's API,
// so that LibreTranslate's clients translate offline with this library.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/translator.h"
#include "server/access_control.h"
#include "server/api_server.h"
#include "server/command_line.h"

namespace {

constexpr int failure_status = 2;

// SIGINT and SIGTERM, taken by one thread with sigwait and blocked in every
// other (main blocks them before any thread starts; threads inherit the mask),
// so that stopping runs as ordinary code rather than in a signal handler.
sigset_t stop_signals;

int run(nllb::server::Arguments arguments) {
    if (!arguments.api_keys_file.empty())
        arguments.settings.api_keys = nllb::server::read_api_keys(arguments.api_keys_file);
    const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
    nllb::server::ApiServer server(arguments.settings, translator);
    const int port = server.bind();

    std::atomic<bool> finished = false;
    std::thread stopper([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        // A signal between bind() and the start of run() would find nothing to
        // stop yet: ask again until run() has returned.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::cerr << "Listening on http://"
              << (arguments.settings.host.find(':') != std::string::npos ? "[" + arguments.settings.host + "]"
                                                                           : arguments.settings.host)
              << ':' << port << std::endl;
    server.run();
    finished = true;
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes it when no signal came
    stopper.join();
    std::cerr << "Stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        auto arguments = nllb::server::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (!arguments) {
            std::cout << nllb::server::usage_text();
            return 0;
        }
        return run(std::move(*arguments));
    } catch (const nllb::server::UsageError& error) {
        std::cerr << "nllb-server: " << error.what() << "\n\n" << nllb::server::usage_text();
        return failure_status;
    } catch (const std::exception& error) {
        std::cerr << "nllb-server: " << error.what() << '\n';
        return failure_status;
    }
}
