// Appends stress records to the file named by its argument until its standard
// input ends. Prints "ready" after the first record and the count at the end.
#include <poll.h>
#include <unistd.h>

#include <string>

#include "archive/results_file.h"
#include "support/console.h"
#include "testing/stress_records.h"

namespace {

class DiscardSink : public quillmarsh::support::LineSink {
public:
    void write(std::string_view) override {}
};

bool inputEnded() {
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) {
        return false;
    }
    char c = 0;
    return ::read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillmarsh;
    if (argc != 2) {
        support::printErrorLine("usage: results_append_helper FILE");
        return 2;
    }
    support::FileDescriptorSink status(1);
    int count = 0;
    {
        DiscardSink discard;  // the echo of the items is not what this is about
        support::ScopedRedirect quiet(support::Stream::output, discard);
        do {
            archive::SaveFile save_file(argv[1]);
            archive::writeRecord(save_file, test::stressRecord(test::kHelperWriter, count));
            if (++count == 1) {
                status.write("ready\n");
            }
        } while (!inputEnded());
    }
    status.write(std::to_string(count) + "\n");
    return 0;
}
