#pragma once

#include <string>
#include <vector>

// Anonymous LDAP look-ups of one attribute: connects to a directory server, searches below
// a base DN without binding and hands back the values of the first attribute of the first
// entry found. The whole look-up (connecting, searching, waiting for the answer) is bounded
// by one time limit, each message of the answer by a size; a server that does not answer in
// time is abandoned, and so is one whose message is larger, before it is read whole.
namespace Platform {
namespace Ldap {

enum class Scope { Base, OneLevel, Subtree };

struct Search {
    std::string host;  // name or address; nothing else is accepted
    int port = 389;
    std::string baseDn;
    Scope scope = Scope::Base;
    std::string attribute;  // the one attribute asked for
    long timeoutMs = 30000;
    long long maxBytes = 0;  // the largest message of the answer (the entry found); 0: no bound
    // A descriptor that turns readable when the look-up must end at once (the program stops);
    // -1: none.
    int stopDescriptor = -1;
};

struct Answer {
    enum class Outcome {
        Found,          // values holds the values of the first attribute of the first entry
        ConnectFailed,  // the connection could not be set up
        SearchFailed,   // the search could not be started
        WaitFailed,     // the answer reported an error
        TimedOut,       // no complete answer within the time limit
        NoEntry,        // the answer holds no entry
        NoAttribute,    // the first entry holds no attribute
        NoValues,       // the attribute's values could not be read
        TooLarge,       // a message of the answer was larger than maxBytes
        Stopped         // the stop descriptor turned readable
    };
    Outcome outcome = Outcome::ConnectFailed;
    std::string attributeName;
    std::vector<std::string> values;  // byte strings
    int errorNumber = 0;              // the library's result code for failures
    std::string errorText;            // its text
};

Answer searchFirstAttribute(const Search& search);

}  // namespace Ldap
}  // namespace Platform
