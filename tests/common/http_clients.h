// What clients of the module's server send and what the firmware answers them, as text: used by
// the scenario tests and the ARM bench.
#pragma once

#include <string>
#include <string_view>

namespace sim::test {

// GET requests for `path` as curl sends them (about 80 bytes).
inline std::string curl_get(std::string_view path) {
  return "GET " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
}

// A desktop Chromium's page load (about 650 bytes, 0.7 s on the module's line).
inline std::string chromium_get(std::string_view path) {
  return "GET " + std::string(path) +
         " HTTP/1.1\r\nHost: 192.168.4.1\r\nConnection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
         "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\nSec-Fetch-Site: none\r\n"
         "Sec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n"
         "sec-ch-ua: \"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\"\r\nsec-ch-ua-mobile: ?0\r\n"
         "sec-ch-ua-platform: \"Linux\"\r\nAccept-Encoding: gzip, deflate\r\n"
         "Accept-Language: en-US,en;q=0.9,de;q=0.8\r\n\r\n";
}

// The response the firmware sends for `content`, written out in full.
inline std::string http_response(std::string_view content) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + std::string(content);
}

}  // namespace sim::test
