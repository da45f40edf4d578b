// The quorvanta command-line tool.
#include <cstdio>
#include <cstring>

#include "engine/factory_kits.h"

namespace {
int usage() {
    std::fprintf(stderr, "usage: quorvanta list kits\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "list") == 0 && std::strcmp(argv[2], "kits") == 0) {
        std::printf("index\tname\tkind\n");
        for (int i : qv::kFactoryDisplayOrder) {
            const qv::Kit kit = qv::factoryKit(i);
            std::printf("%d\t%s\t%s\n", i, kit.name, kit.kind == 1 ? "percussion" : "drums");
        }
        return 0;
    }
    return usage();
}
