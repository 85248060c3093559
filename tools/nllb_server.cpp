// nllb-server: a local translation server that speaks LibreTranslate's API,
// so that LibreTranslate's clients translate offline with this library.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/translator.h"
#include "arguments/program_messages.h"
#include "languages/model_languages.h"
#include "server/access_control.h"
#include "server/api_server.h"
#include "server/command_line.h"
#include "server/keys_command.h"

namespace {

constexpr std::string_view program_name = "nllb-server";

// SIGINT and SIGTERM, taken by one thread with sigwait and blocked in every
// other (main blocks them before any thread starts; threads inherit the mask),
// so that stopping runs as ordinary code rather than in a signal handler.
sigset_t stop_signals;

std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Listens first and loads the model behind it, so that a load balancer or a
// probe asking /health meanwhile hears "loading" instead of nothing.
int run(nllb::server::Arguments arguments) {
    if (arguments.list_languages) {
        const nllb::Translator translator(arguments.model_dir, arguments.spm_file);
        std::cout << nllb::languages::language_lines(nllb::languages::model_languages(translator));
        return 0;
    }
    if (!arguments.api_keys_file.empty())
        arguments.settings.api_keys = nllb::server::read_api_keys(arguments.api_keys_file);
    if (!arguments.metrics_token_file.empty())
        arguments.settings.metrics_token =
            nllb::server::read_metrics_token(arguments.metrics_token_file);
    if (!arguments.storage_password_file.empty())
        arguments.settings.shared_storage->password =
            nllb::server::read_storage_password(arguments.storage_password_file);
    std::optional<nllb::Translator> translator;  // outlives the server, which refers to it
    nllb::server::ApiServer server(arguments.settings);
    const int port = server.bind();
    const std::string address =
        "http://" + url_host(arguments.settings.host) + ':' + std::to_string(port);

    std::atomic<bool> finished = false;
    std::thread stopper([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        if (finished) return;
        server.drain();
        // A signal between bind() and the start of run() would find nothing to
        // stop yet: ask again until run() has returned.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::thread serving([&] {
        server.run();
        finished = true;
    });
    const auto stop_serving = [&] {
        server.stop();
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            server.stop();
        }
        serving.join();
        pthread_kill(stopper.native_handle(), SIGTERM);  // wakes it when no signal came
        stopper.join();
    };

    std::cerr << "Loading " << arguments.model_dir << " (" << address
              << "/health says \"loading\" until it is ready)" << std::endl;
    try {
        const auto load_start = std::chrono::steady_clock::now();
        translator.emplace(arguments.model_dir, arguments.spm_file);
        server.serve_model(
            *translator,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count());
    } catch (...) {
        stop_serving();
        throw;
    }
    // A stop signal during the load has already closed the port.
    if (!finished) std::cerr << "Listening on " << address << std::endl;
    serving.join();
    pthread_kill(stopper.native_handle(), SIGTERM);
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
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (!args.empty() && args.front() == "keys")
            return nllb::server::run_keys_command({args.begin() + 1, args.end()}, std::cin,
                                                  std::cout);
        auto parsed = nllb::server::parse_arguments(args);
        if (!parsed)
            return nllb::tools::answer_request(parsed.request, program_name,
                                               nllb::server::usage_text());
        return run(std::move(*parsed));
    } catch (const nllb::server::UsageError& error) {
        return nllb::tools::report_usage_error(program_name, error);
    } catch (const std::exception& error) {
        std::cerr << program_name << ": " << error.what() << '\n';
        return nllb::tools::failure_status;
    }
}
