// hoopvale-replay: plays contest rounds' proofs again and prints the score each reaches.
//   hoopvale-replay [--content DIR] FILE...   one verdict line per proof file
//   hoopvale-replay [--content DIR] --serve   proofs on stdin, one JSON line each; a verdict
//                                             line each on stdout (the service's checker)
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/paths.h"
#include "tools/replay_check.h"

int main(int argc, char** argv) {
    CLI::App app{"hoopvale-replay: plays contest rounds again and prints their scores."};
    std::filesystem::path content;
    bool serve = false;
    std::vector<std::filesystem::path> files;
    app.add_option("--content", content, "The game's content folder");
    app.add_flag("--serve", serve, "Read proofs from stdin, one JSON line each");
    app.add_option("files", files, "Proof files");
    CLI11_PARSE(app, argc, argv);
    const hv::ContentSearch found = hv::findContentDir(content, HOOPVALE_CONTENT_DIR);
    if (found.found.empty()) {
        std::cerr << "hoopvale-replay: " << found.error() << "\n";
        return 2;
    }
    auto verdict = [&](const std::string& text) {
        const auto j = nlohmann::json::parse(text, nullptr, false);
        return hv::server::checkRound(j, found.found).dump();
    };
    if (serve) {
        std::string line;
        while (std::getline(std::cin, line))
            std::cout << verdict(line) << std::endl;
        return 0;
    }
    int bad = 0;
    for (const auto& f : files) {
        std::ifstream in(f);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string v = verdict(ss.str());
        std::cout << v << "\n";
        if (v.find("\"ran\":true") == std::string::npos) bad = 1;
    }
    return bad;
}
