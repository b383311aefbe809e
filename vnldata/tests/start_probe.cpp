// start_probe - the start of a program of the rental description in the
// directory argv[1], as a generated main begins (lock, guard, completion of
// an interrupted change, the walk), without a screen: exit status 0 when
// the program would run on the directory. With "remove-customers N" it then
// removes every second customer without transactions, N of them, as the program's delete does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "io.h"

namespace {

// The rental layout as the generated program has it.
constexpr int kCustomerSize = 116, kCustomerMisc = 12, kKeyOffset = 8, kKeyLength = 20;

int removecustomers(int count) {
    opencreate("transaction.dat");
    const int customers = opencreate("customer.dat");
    const int index = opencreate("customer.idx");
    opencreate("video.dat");
    opencreate("video.idx");
    miscfile = open("misc.dat", O_RDWR);
    if (miscfile < 0) return 3;
    int32_t pos;
    Read(miscfile, kCustomerMisc + 4, &pos, 4);
    for (int skip = 0; count > 0 && pos >= 0;) {
        uint8_t record[kCustomerSize];
        Read(customers, pos, record, kCustomerSize);
        int32_t next;
        std::memcpy(&next, record, 4);
        int32_t firstchild;
        std::memcpy(&firstchild, record + kKeyOffset + kKeyLength, 4);
        // Only customers without transactions, as the program would leave
        // no transaction naming a removed customer.
        if (firstchild == -1 && !(skip ^= 1)) {
            deleteindex(customers, pos, record, kCustomerMisc, reinterpret_cast<char *>(record) + kKeyOffset,
                        kKeyLength, index);
            vnl_commit();
            --count;
        }
        pos = next;
    }
    return count == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || chdir(argv[1]) != 0) return 90;
    vnl_startup();
    std::puts("started");
    if (argc == 4 && !std::strcmp(argv[2], "remove-customers")) return removecustomers(std::atoi(argv[3]));
    return 0;
}
