// felmar: the positioning engine's entry.
#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: felmar -mode <ppp|clk|rtk|nrtk|vrs|rtorb|extwl|hmw|extnl|visual|ifpb> "
                 "<config.json> [switches]\n"
                 "       felmar ver\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
        std::printf("felmar %s\n", FELMAR_VERSION);
        return 0;
    }
    return usage();
}
