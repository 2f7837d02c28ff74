// Telnet option negotiation and subnegotiation, fed as a server would send them
// to a Telnet session's connection.

#include "fuzz_support.h"

#include "session/transport_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    SocketTransport transport(SocketTransport::Mode::Telnet);
    qsizetype shown = 0;
    transport.onData = [&shown](const QByteArray &bytes) { shown += bytes.size(); };
    qsizetype given = 0;
    fuzzsupport::chunks(data, size, [&](const QByteArray &chunk) {
        given += chunk.size();
        transport.parse(chunk);
        return true;
    });
    // Commands are taken out of the stream, never added to it.
    if (shown > given) {
        std::fprintf(stderr, "telnet passed on %lld bytes of %lld\n", qlonglong(shown), qlonglong(given));
        std::abort();
    }
    return 0;
}
