// Reads one JSON string a line (an address) and writes one JSON line per address: null when
// parse_url refuses it, else its components and canonical text. The differential check drives it.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url_pattern.h"
#include "url_text.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto address = nlohmann::json::parse(line).get<std::string>();
        nlohmann::json out = nullptr;
        if (std::optional<glass::Url> url = glass::parse_url(address)) {
            out = {{"scheme", url->scheme},
                   {"username", url->username},
                   {"password", url->password},
                   {"host", url->host},
                   {"port", url->port},
                   {"path", url->path},
                   {"query", url->query},
                   {"fragment", url->fragment},
                   {"text", glass::fuzzing::url_text(*url)}};
        }
        std::cout << out.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
