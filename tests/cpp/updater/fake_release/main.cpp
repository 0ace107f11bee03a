// A stand-in for a released program in the updater's tests. "--version"
// prints "Zelkwork " and the first line of the file "version" in its release
// folder (beside bin/); the line "hang" makes it never answer.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "--version") return 2;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 3;
    std::string path(self, std::size_t(n));
    path = path.substr(0, path.rfind('/'));  // bin
    path = path.substr(0, path.rfind('/'));  // the release folder
    std::ifstream in(path + "/version");
    std::string version;
    if (!std::getline(in, version)) return 4;
    if (version == "hang") {
        pause();
        return 5;
    }
    std::printf("Zelkwork %s\n", version.c_str());
    return 0;
}
