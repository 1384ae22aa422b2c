// A program for the single-instance tests, standing in for a program with a URL scheme: started
// first it is the running copy and prints every URL later starts hand it; started again it hands
// its own arguments over and ends.
//
//     ostrel-single-instance-probe --name NAME --scheme SCHEME [--runtime FOLDER] [URL...]
//
// Prints "primary", "forwarded" or "alone <why>" first, then, as the running copy, one line per
// later start: "urls" and the URLs it handed over, separated by single spaces. A URL whose path
// is "quit" ends the running copy. Exit status: 0, or 3 when alone.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "SingleInstance.h"

using ostrel::platform::SingleInstance;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SingleInstance::Options options;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--name" && i + 1 < argc)
            options.name = argv[++i];
        else if (arg == "--scheme" && i + 1 < argc)
            options.scheme = argv[++i];
        else if (arg == "--runtime" && i + 1 < argc)
            options.runtimeFolder = argv[++i];
        else
            urls.push_back(arg);
    }
    SingleInstance instance(options);
    const auto role = instance.start(urls, [&](const std::vector<std::string>& received) {
        std::string line = "urls";
        bool quit = false;
        for (const auto& url : received) {
            line += " " + url;
            if (url.size() >= 5 && url.compare(url.size() - 5, 5, "/quit") == 0) quit = true;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (quit) QCoreApplication::quit();
    });
    switch (role) {
        case SingleInstance::Role::forwarded:
            std::printf("forwarded\n");
            return 0;
        case SingleInstance::Role::alone:
            std::printf("alone %s\n", instance.problem().c_str());
            return 3;
        case SingleInstance::Role::primary:
            break;
    }
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
