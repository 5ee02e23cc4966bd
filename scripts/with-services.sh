#!/usr/bin/env bash
# Starts a throw-away redis-server and MariaDB server on free loopback ports,
# runs the given command with their addresses in the environment, then stops
# both and removes their folders, also when the command fails or is
# interrupted. Several runs at once do not collide.
#
#   FELMAR_TEST_REDIS=127.0.0.1:PORT
#   QRV_TEST_MYSQL=host=127.0.0.1;port=PORT;user=U;password=P;database=D
#   QRV_TEST_MYSQL_HOST / _PORT / _USER / _PASSWORD / _DB   (the same, split)
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/gnss-services.XXXXXX")
REDIS_PID=""
MYSQL_PID=""

cleanup() {
  set +e
  [ -n "$REDIS_PID" ] && kill "$REDIS_PID" 2>/dev/null
  [ -n "$MYSQL_PID" ] && kill "$MYSQL_PID" 2>/dev/null
  for pid in $REDIS_PID $MYSQL_PID; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# below the range the kernel hands out (to servers on port 0 and to
# connections), so that nothing else is given the port between the check and
# the server's bind (as the tests choose theirs)
pick_port() {
  local p lo
  read -r lo _ < /proc/sys/net/ipv4/ip_local_port_range 2> /dev/null || lo=32768
  [ "$lo" -gt 11000 ] 2> /dev/null || lo=42768
  for _ in $(seq 1 200); do
    p=$(( 10000 + RANDOM % (lo - 10000) ))
    if ! port_in_use "$p"; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

wait_port() {  # pid port seconds
  local i
  for i in $(seq 1 $(( $3 * 10 ))); do
    kill -0 "$1" 2>/dev/null || return 1
    port_in_use "$2" && return 0
    sleep 0.1
  done
  return 1
}

find_bin() {
  local b
  for b in "$@"; do
    if command -v "$b" >/dev/null 2>&1; then command -v "$b"; return 0; fi
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      [ -x "$d/$b" ] && { echo "$d/$b"; return 0; }
    done
  done
  return 1
}

# --- redis -------------------------------------------------------------------
REDIS_BIN=$(find_bin redis-server) || { echo "redis-server not installed" >&2; exit 1; }
mkdir -p "$WORK/redis"
for attempt in 1 2 3 4 5; do
  REDIS_PORT=$(pick_port)
  "$REDIS_BIN" --port "$REDIS_PORT" --bind 127.0.0.1 --dir "$WORK/redis" \
    --save "" --appendonly no --daemonize no --protected-mode yes \
    >"$WORK/redis/log" 2>&1 &
  REDIS_PID=$!
  if wait_port "$REDIS_PID" "$REDIS_PORT" 10; then break; fi
  kill "$REDIS_PID" 2>/dev/null || true
  REDIS_PID=""
done
[ -n "$REDIS_PID" ] || { echo "redis-server did not start:" >&2; cat "$WORK/redis/log" >&2; exit 1; }

# --- mariadb -----------------------------------------------------------------
MYSQLD=$(find_bin mariadbd mysqld) || { echo "mariadb-server not installed" >&2; exit 1; }
INSTALL_DB=$(find_bin mariadb-install-db mysql_install_db) || { echo "mariadb-install-db missing" >&2; exit 1; }
CLIENT=$(find_bin mariadb mysql) || { echo "mariadb client missing" >&2; exit 1; }
DATA="$WORK/mysql/data"
SOCK="$WORK/mysql/sock"
mkdir -p "$DATA"
ME=$(id -un)
"$INSTALL_DB" --no-defaults --datadir="$DATA" --user="$ME" \
  --auth-root-authentication-method=socket --skip-test-db \
  >"$WORK/mysql/install.log" 2>&1 || { cat "$WORK/mysql/install.log" >&2; exit 1; }

TEST_DB=${QRV_TEST_MYSQL_DB:-gnss_test}
TEST_USER=${QRV_TEST_MYSQL_USER:-gnss_test}
TEST_PASSWORD=${QRV_TEST_MYSQL_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)}

for attempt in 1 2 3 4 5; do
  MYSQL_PORT=$(pick_port)
  "$MYSQLD" --no-defaults --datadir="$DATA" --socket="$SOCK" --port="$MYSQL_PORT" \
    --bind-address=127.0.0.1 --user="$ME" --pid-file="$WORK/mysql/pid" \
    --skip-name-resolve --innodb-buffer-pool-size=64M --log-error="$WORK/mysql/error.log" \
    >/dev/null 2>&1 &
  MYSQL_PID=$!
  if wait_port "$MYSQL_PID" "$MYSQL_PORT" 60; then break; fi
  kill "$MYSQL_PID" 2>/dev/null || true
  wait "$MYSQL_PID" 2>/dev/null || true
  MYSQL_PID=""
done
[ -n "$MYSQL_PID" ] || { echo "mariadb did not start:" >&2; cat "$WORK/mysql/error.log" >&2; exit 1; }

"$CLIENT" --no-defaults --socket="$SOCK" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS \`$TEST_DB\` CHARACTER SET utf8mb4;
CREATE USER '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$TEST_PASSWORD';
CREATE USER '$TEST_USER'@'localhost' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL ON \`$TEST_DB\`.* TO '$TEST_USER'@'127.0.0.1';
GRANT ALL ON \`$TEST_DB\`.* TO '$TEST_USER'@'localhost';
FLUSH PRIVILEGES;
SQL

export FELMAR_TEST_REDIS="127.0.0.1:$REDIS_PORT"
export QRV_TEST_REDIS="$FELMAR_TEST_REDIS"
export QRV_TEST_MYSQL_HOST=127.0.0.1
export QRV_TEST_MYSQL_PORT="$MYSQL_PORT"
export QRV_TEST_MYSQL_USER="$TEST_USER"
export QRV_TEST_MYSQL_PASSWORD="$TEST_PASSWORD"
export QRV_TEST_MYSQL_DB="$TEST_DB"
export QRV_TEST_MYSQL="host=127.0.0.1;port=$MYSQL_PORT;user=$TEST_USER;password=$TEST_PASSWORD;database=$TEST_DB"

echo "test services: redis $FELMAR_TEST_REDIS, mariadb 127.0.0.1:$MYSQL_PORT (database $TEST_DB)"
set +e
"$@"
rc=$?
set -e
exit $rc
