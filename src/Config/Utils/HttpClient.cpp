#include "Config/Utils/HttpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

// URLs are split on copies of at most 1023 characters.
std::string url_copy(const char* url) { return url ? std::string(url).substr(0, 1023) : std::string(); }

// Offset where the host part starts.
size_t host_start(const std::string& u) {
    size_t p = u.find("http://");
    if (p != std::string::npos) return p + 7;
    p = u.find("https://");
    if (p != std::string::npos) return p + 8;
    return 0;
}

}  // namespace

HttpClient::~HttpClient() {
    if (m_sock >= 0) close(m_sock);
}

bool HttpClient::isHttpsUrl(const char* url) {
    if (!url) return false;
    const char* s = url;
    while (*s == ' ' || *s == '\t') s++;
    if (strncasecmp(s, "https://", 8) == 0) return true;
    std::string u = url_copy(url);
    return u.find("http://") == std::string::npos && u.find("https://") != std::string::npos;
}

std::string HttpClient::getHostAddrFromUrl(const char* url) {
    std::string u = url_copy(url);
    size_t b = host_start(u);
    size_t e = u.find('/', b);
    return u.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string HttpClient::getParamFromUrl(const char* url) {
    std::string u = url_copy(url);
    size_t e = u.find('/', host_start(u));
    return e == std::string::npos ? std::string() : u.substr(e + 1);
}

int HttpClient::getPortFromUrl(const char* url) {
    std::string h = getHostAddrFromUrl(url);
    size_t c = h.find(':');
    if (c == std::string::npos) return 80;
    return std::atoi(h.c_str() + c + 1);
}

std::string HttpClient::getIpFromUrl(const char* url) {
    std::string h = getHostAddrFromUrl(url);
    h = h.substr(0, h.find(':'));
    if (h.size() < 2) return {};
    int dots = 0;
    bool digits = true;
    for (char c : h) {
        if (c == '.') {
            dots++;
        } else if (c < '0' || c > '9') {
            digits = false;
        }
    }
    if (dots == 3 && digits) return h;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0 || !res) {
        if (res) freeaddrinfo(res);
        return {};
    }
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof(buf));
    freeaddrinfo(res);
    return buf;
}

std::string HttpClient::httpHeadCreate(const char* method, const char* url, const char* body, int bodylen) {
    (void)bodylen;  // the text is sized from the body itself, never from the caller's statement
    const bool post = method && std::strcmp(method, "POST") == 0;
    const size_t len = body ? std::strlen(body) : 0;
    std::string head;
    head.reserve(256 + len);
    head += std::string(method ? method : "GET") + " /" + getParamFromUrl(url) + " HTTP/1.1\r\n";
    head += "Accept: */*\r\n";
    head += "Accept-Language: English\r\n";
    head += "User-Agent: Mozilla/4.0\r\n";
    head += "Host: " + getHostAddrFromUrl(url) + "\r\n";
    if (post) {
        head += "Content-type:application/json\r\n";
        head += "Content-Length: " + std::to_string(len) + "\r\n";
    }
    head += "\r\n";
    if (post && body) head.append(body, len);
    return head;
}

int HttpClient::openTcp(const char* ip, int port) {
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    int fd = -1;
    bool ok = port > 0 && port <= 65535 && ip && inet_pton(AF_INET, ip, &sa.sin_addr) == 1;
    if (ok) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    if (ok) return fd;
    Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d,connecting stream socket error\n", __func__, __LINE__, ip ? ip : "",
                         port);
    Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: ip = %s,port = %d,connecting stream socket error\n", __func__, __LINE__,
                         ip ? ip : "", port);
    if (fd >= 0) close(fd);
    return -1;
}

int HttpClient::httpTransmit(const std::string& request, int sock, char* answer, int capacity) {
    size_t sent = 0;
    while (sent < request.size()) {
        // No SIGPIPE when the server has gone: the error is reported instead.
        ssize_t k = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            Logtrace::m_logPrint("[%s,%d]:sending message error\n", "httpTransmit", __LINE__);
            Logtrace::m_logStatInfo("sending message error\n");
            return 0;
        }
        sent += static_cast<size_t>(k);
    }
    struct timeval tv = {2, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (!answer || capacity <= 0) return 0;
    ssize_t r = recv(sock, answer, static_cast<size_t>(capacity), 0);
    return r < 0 ? -1 : static_cast<int>(r);
}

int HttpClient::httpExec(const char* method, const char* url, const char* body, int bodylen, char* answer,
                         int capacity) {
    if (!url) return 0;
    if (isHttpsUrl(url)) {
        Logtrace::m_logPrint("[%s,%d]:url = %s,https is not supported (no TLS), request not sent\n", __func__, __LINE__,
                             url);
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: url = %s,https is not supported (no TLS), request not sent\n",
                             __func__, __LINE__, url);
        return 0;
    }
    const int port = getPortFromUrl(url);
    const std::string ip = getIpFromUrl(url);
    if (m_sock >= 0) close(m_sock);
    m_sock = ip.empty() ? -1 : openTcp(ip.c_str(), port);
    if (m_sock < 0) {
        Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d,url = %s,can't reach the host ip\n", __func__, __LINE__,
                             ip.c_str(), port, url);
        Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: ip = %s,port = %d,url = %s,can't reach the host ip\n", __func__,
                             __LINE__, ip.c_str(), port, url);
        return 0;
    }
    const std::string request = httpHeadCreate(method, url, body, bodylen);
    int result = httpTransmit(request, m_sock, answer, capacity);
    close(m_sock);
    m_sock = -1;
    return result;
}

int HttpClient::httpGet(const char* url, char* answer, int capacity) {
    return httpExec("GET", url, nullptr, 0, answer, capacity);
}

int HttpClient::httpPost(const char* url, const char* body, int bodylen, char* answer, int capacity) {
    return httpExec("POST", url, body, bodylen, answer, capacity);
}

}  // namespace felmar
