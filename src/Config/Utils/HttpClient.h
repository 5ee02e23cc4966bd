// One HTTP/1.1 GET or POST over a fresh TCP connection; hands back the raw
// bytes of the first receive of the answer. Plain HTTP only: https:// URLs
// are refused, never sent in clear.
#pragma once

#include <string>

namespace felmar {

class HttpClient {
public:
    HttpClient() = default;
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Answer bytes placed in the buffer (not terminated); 0 when no request
    // could be sent; -1 when the receive failed or timed out (2 s).
    int httpGet(const char* url, char* answer, int capacity);
    int httpPost(const char* url, const char* body, int bodylen, char* answer, int capacity);
    int httpExec(const char* method, const char* url, const char* body, int bodylen, char* answer, int capacity);
    int httpTransmit(const std::string& request, int sock, char* answer, int capacity);

    static std::string httpHeadCreate(const char* method, const char* url, const char* body, int bodylen);
    // A connected socket, or -1.
    int openTcp(const char* ip, int port);

    static std::string getHostAddrFromUrl(const char* url);
    static std::string getParamFromUrl(const char* url);
    static int getPortFromUrl(const char* url);
    // Dotted IPv4 address, "" when there is none.
    static std::string getIpFromUrl(const char* url);
    static bool isHttpsUrl(const char* url);

    int socketFd() const { return m_sock; }

private:
    int m_sock = -1;
};

}  // namespace felmar
