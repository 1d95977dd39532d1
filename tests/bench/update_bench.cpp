// Downloads and verifies one package with the update's own code (the same agent settings, piece
// sizes, update folder below the given cache folder, locked partial file, digest and rename as an
// accepted update) and prints how long that took and the process's peak memory before and after. Used
// by scripts/bench-update.sh.
//
//     tideloom_bench_update URL BYTES SHA256 CACHE_FOLDER

#include "update/installer.h"
#include "update/update_check.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Peak resident memory of this process so far, in KiB (VmHWM).
long peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}

int main(int argc, char** argv)
{
    using namespace tideloom;
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " URL BYTES SHA256 CACHE_FOLDER\n";
        return 2;
    }
    UpdateOffer offer { *parse_semver("9.9.9"), argv[1], argv[3], std::strtoull(argv[2], nullptr, 10) };
    HttpSettings http = update_http_settings("1.0.4");

    // Everything a download needs is set up before the first measurement: the folder and the client.
    UpdateTarget const& target = native_update_target;
    auto folder = UpdateFolder::open(argv[4], target.folder);
    if (!folder) {
        std::cerr << "bench: " << folder.error() << "\n";
        return 1;
    }
    MemorySink warm_up(1);
    (void)HttpAgent(http).get(offer.installer_url, warm_up);
    long before = peak_rss_kib();

    auto start = std::chrono::steady_clock::now();
    PartialFile partial;
    auto error = download_package(*folder, partial_file_name(target, offer.version), offer, http, partial);
    if (!error)
        error = verify_package(*folder, partial, package_file_name(target, offer.version), offer.sha256, target.runs_the_package);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long after = peak_rss_kib();

    if (error) {
        std::cerr << "bench: " << error->text() << "\n";
        return 1;
    }
    std::cout << "seconds=" << seconds << " peak_before_kib=" << before << " peak_after_kib=" << after << "\n";
    return 0;
}
