// One MySQL connection that runs statements and reconnects once when the
// server has dropped it. The password is kept for that reconnection only and
// never logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct st_mysql;

namespace felmar {

class MysqlAdapter {
public:
    MysqlAdapter() = default;
    ~MysqlAdapter();
    MysqlAdapter(const MysqlAdapter&) = delete;
    MysqlAdapter& operator=(const MysqlAdapter&) = delete;

    void mysqlConnect(const char* host, const char* user, const char* password, uint32_t port, const char* database);
    // A statement made by the program itself; results are read and dropped.
    bool mysqlQuery(const char* stmt);
    // A statement with "?" placeholders for outside values, bound as text and
    // never spliced into the SQL.
    bool mysqlExecute(const char* stmt, const std::vector<std::string>& params);
    void mysqlShutdown();

    // Server-side id of the connection, 0 while not connected.
    unsigned long mysqlThreadId() const;

private:
    void connectStored();
    bool runQuery(const char* stmt);
    bool runStatement(const char* stmt, const std::vector<std::string>& params);
    bool lostConnection() const;
    void reconnect();

    uint32_t m_port = 0;
    std::string m_host;
    std::string m_user;
    std::string m_password;
    std::string m_database;
    st_mysql* m_conn = nullptr;
    bool m_connected = false;
    std::string m_error;  // client or statement error text of the last failure
    unsigned m_errno = 0;
};

}  // namespace felmar
