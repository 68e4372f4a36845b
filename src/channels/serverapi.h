#pragma once

// The process-wide remote-session state: the configured working mode and, once the
// session protocol is known, which side captures signatures.
class serverapi {
public:
    enum Mode { AUTO = 1, SERVER = 2, CLIENT = 3, DESKTOP = 4, FETCHER = 5 };
    enum class SplitMode { None = 0, Both = 1 };

    static serverapi& instance();

    // Detects the session protocol and opens the transport the mode calls for. On a
    // console session no remote transport exists.
    void initSessionProtocol();
    void releaseSessionProtocol();

    // Server and fetcher forward captures to the other side; every other mode captures.
    SplitMode getSplitMode() const;

    int ZENTRELMODE = AUTO;

private:
    serverapi() = default;
    bool sessionOpen = false;
};
