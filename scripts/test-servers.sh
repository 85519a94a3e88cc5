#!/usr/bin/env bash
# Starts the MariaDB and PostgreSQL 15 servers the tests talk to, on
# 127.0.0.1, with TLS on a self-signed certificate, and makes sure the test
# accounts exist on both: the test account, a second account that the
# servers accept only over TLS, and on PostgreSQL an account that logs in
# through the local socket by peer authentication (as root). It also makes
# the certificates that tests give servers of their own: a test CA, a
# server certificate for "localhost" only, a client certificate (CN
# "morvane"), and a second CA that signed none of them. Idempotent:
# when everything is already in place it only checks, which takes about a
# second, and changes nothing.
#
# Settings (the same variables the tests read, testing/test_servers.cpp):
#   MORVANE_TEST_MYSQL_PORT  MariaDB port, default 3306
#   MORVANE_TEST_PG_PORT     PostgreSQL port, default 5432
#   MORVANE_TEST_USER        account name, default morvane_test
#   MORVANE_TEST_PASSWORD    its password, default: test pass 'q"
#   MORVANE_TEST_PG_DB       PostgreSQL database, default morvane_test
#   MORVANE_TEST_TLS_USER    the TLS-only account (same password), default
#                            morvane_tls; on PostgreSQL it logs in to the
#                            database postgres
#   MORVANE_TEST_PEER_USER   the PostgreSQL account that the OS user root
#                            (and the user who ran sudo) logs in as through
#                            the socket without a password, default
#                            morvane_peer
#   MORVANE_TEST_SSH_PORT        the bastion's sshd, default 2222
#   MORVANE_TEST_SSH_INNER_PORT  the inner host's sshd, default 2223
#   MORVANE_TEST_SSH_PASSWORD    password of the SSH password account
#                                (morvane_sshpw), default: ssh pass 'q"
#   MORVANE_TEST_SSH_PASSPHRASE  passphrase of the SSH test keys (account
#                                morvane_sshkey), default: key phrase 'q"
#
# The SSH servers are two OpenSSH daemons on 127.0.0.1 with their own host
# keys and configuration in /etc/morvane-test-ssh: the bastion forwards only
# to the inner host, the inner host only to the two database servers, so a
# database is reached through both (a jump chain) or through the inner host.
#
# The default password holds a blank, a single and a double quote on purpose:
# it proves that clients pass passwords through without quoting faults.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mysql_port=${MORVANE_TEST_MYSQL_PORT:-3306}
pg_port=${MORVANE_TEST_PG_PORT:-5432}
user=${MORVANE_TEST_USER:-morvane_test}
password=${MORVANE_TEST_PASSWORD:-"test pass 'q\""}
pg_db=${MORVANE_TEST_PG_DB:-morvane_test}
tls_user=${MORVANE_TEST_TLS_USER:-morvane_tls}
peer_user=${MORVANE_TEST_PEER_USER:-morvane_peer}
ssh_port=${MORVANE_TEST_SSH_PORT:-2222}
ssh_inner_port=${MORVANE_TEST_SSH_INNER_PORT:-2223}
ssh_password=${MORVANE_TEST_SSH_PASSWORD:-"ssh pass 'q\""}
ssh_passphrase=${MORVANE_TEST_SSH_PASSPHRASE:-"key phrase 'q\""}

pg_version=15
pg_cluster=main
wait_seconds=60

say() { echo "test-servers: $*"; }
die() {
  echo "test-servers: $*" >&2
  exit 1
}

# Starting services and creating accounts needs root: come back through sudo,
# carrying the settings along.
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || die "must run as root (sudo is missing)"
  exec sudo env \
    MORVANE_TEST_MYSQL_PORT="$mysql_port" MORVANE_TEST_PG_PORT="$pg_port" \
    MORVANE_TEST_USER="$user" MORVANE_TEST_PASSWORD="$password" MORVANE_TEST_PG_DB="$pg_db" \
    MORVANE_TEST_TLS_USER="$tls_user" MORVANE_TEST_PEER_USER="$peer_user" SUDO_USER="$(id -un)" \
    MORVANE_TEST_SSH_PORT="$ssh_port" \
    MORVANE_TEST_SSH_INNER_PORT="$ssh_inner_port" MORVANE_TEST_SSH_PASSWORD="$ssh_password" \
    MORVANE_TEST_SSH_PASSPHRASE="$ssh_passphrase" \
    bash "$script_dir/test-servers.sh" "$@"
fi

[[ $mysql_port =~ ^[0-9]+$ ]] || die "MORVANE_TEST_MYSQL_PORT is not a port: $mysql_port"
[[ $pg_port =~ ^[0-9]+$ ]] || die "MORVANE_TEST_PG_PORT is not a port: $pg_port"
# Names go into SQL as identifiers: allow only plain ones.
[[ $user =~ ^[a-z_][a-z0-9_]*$ ]] || die "MORVANE_TEST_USER must be a plain lower-case name: $user"
[[ $pg_db =~ ^[a-z_][a-z0-9_]*$ ]] || die "MORVANE_TEST_PG_DB must be a plain lower-case name: $pg_db"
[[ $tls_user =~ ^[a-z_][a-z0-9_]*$ ]] || die "MORVANE_TEST_TLS_USER must be a plain lower-case name: $tls_user"
[[ $tls_user != "$user" ]] || die "MORVANE_TEST_TLS_USER must differ from MORVANE_TEST_USER"
[[ $peer_user =~ ^[a-z_][a-z0-9_]*$ ]] || die "MORVANE_TEST_PEER_USER must be a plain lower-case name: $peer_user"
[[ $peer_user != "$user" && $peer_user != "$tls_user" ]] ||
  die "MORVANE_TEST_PEER_USER must differ from the other test accounts"
[[ -n $password ]] || die "MORVANE_TEST_PASSWORD must not be empty"
[[ $ssh_port =~ ^[0-9]+$ ]] || die "MORVANE_TEST_SSH_PORT is not a port: $ssh_port"
[[ $ssh_inner_port =~ ^[0-9]+$ ]] || die "MORVANE_TEST_SSH_INNER_PORT is not a port: $ssh_inner_port"
[[ -n $ssh_password && -n $ssh_passphrase ]] ||
  die "MORVANE_TEST_SSH_PASSWORD and MORVANE_TEST_SSH_PASSPHRASE must not be empty"

# Two runs at once (several builds on one machine) would race on creating the
# same account.
lock_dir=/run/lock
[[ -d $lock_dir && -w $lock_dir ]] || lock_dir=/tmp
exec 9>"$lock_dir/morvane-test-servers.lock"
flock -w 300 9 || die "another test-servers.sh run holds the lock"
# Servers started from here live on: they must not inherit the lock.
without_lock() { "$@" 9>&-; }

bash "$script_dir/install-deps.sh" servers

# Services started from here must not keep a caller's folder busy, and
# commands run as postgres cannot read root's home.
cd /

# SQL string literals. MariaDB reads backslashes as escapes; PostgreSQL
# (standard_conforming_strings, on by default) does not.
mysql_literal() {
  local s=${1//\\/\\\\}
  s=${s//\'/\'\'}
  printf "'%s'" "$s"
}
pg_literal() {
  printf "'%s'" "${1//\'/\'\'}"
}

# Waits until the command succeeds, up to wait_seconds.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + wait_seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || die "$what did not come up within ${wait_seconds}s"
    sleep 0.5
  done
}

# ------------------------------------------------------------ Certificates

# One self-signed certificate for both servers, made once; each server gets
# its own copy of the key, readable by its service account only.
tls_dir=/etc/morvane-test-tls
tls_cert=$tls_dir/server.crt
mysql_tls_key=$tls_dir/mariadb.key
pg_tls_key=$tls_dir/postgres.key

ensure_certificates() {
  if [[ ! -f $tls_cert || ! -f $tls_dir/server.key ]]; then
    install -d -m 0755 "$tls_dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=morvane-test" \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
      -keyout "$tls_dir/server.key" -out "$tls_cert" >/dev/null 2>&1 ||
      die "could not make the test certificate"
    chmod 0600 "$tls_dir/server.key"
    chmod 0644 "$tls_cert"
    rm -f "$mysql_tls_key" "$pg_tls_key"
    say "made a self-signed test certificate in $tls_dir"
  fi
  [[ -f $mysql_tls_key ]] || install -o mysql -g mysql -m 0600 "$tls_dir/server.key" "$mysql_tls_key"
  [[ -f $pg_tls_key ]] || install -o postgres -g postgres -m 0600 "$tls_dir/server.key" "$pg_tls_key"
  ensure_test_ca
}

# For servers that tests start themselves (testing/private_server.cpp):
# nothing here is given to the shared servers. The keys guard nothing but
# test servers, so any user may read them (a test copies a key it hands to
# a client into a private file).
ensure_test_ca() {
  local ca=$tls_dir/ca
  [[ -f $ca.crt && -f $tls_dir/localhost.crt && -f $tls_dir/client.crt && -f $tls_dir/other-ca.crt ]] && return
  local work
  work=$(mktemp -d)
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Morvane test CA" \
    -keyout "$work/ca.key" -out "$ca.crt" >/dev/null 2>&1 || die "could not make the test CA"
  # Issued by the test CA: the server certificate names localhost only (no
  # address), so a client that checks the host name refuses 127.0.0.1.
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls_dir/localhost.key" \
    -out "$work/localhost.csr" >/dev/null 2>&1 || die "could not make the localhost certificate"
  printf 'subjectAltName=DNS:localhost\n' >"$work/localhost.ext"
  openssl x509 -req -in "$work/localhost.csr" -CA "$ca.crt" -CAkey "$work/ca.key" -CAserial "$work/ca.srl" -CAcreateserial \
    -days 3650 -extfile "$work/localhost.ext" -out "$tls_dir/localhost.crt" >/dev/null 2>&1 ||
    die "could not sign the localhost certificate"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=morvane" -keyout "$tls_dir/client.key" \
    -out "$work/client.csr" >/dev/null 2>&1 || die "could not make the client certificate"
  openssl x509 -req -in "$work/client.csr" -CA "$ca.crt" -CAkey "$work/ca.key" -CAserial "$work/ca.srl" -CAcreateserial \
    -days 3650 -out "$tls_dir/client.crt" >/dev/null 2>&1 || die "could not sign the client certificate"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Another CA" \
    -keyout "$work/other-ca.key" -out "$tls_dir/other-ca.crt" >/dev/null 2>&1 ||
    die "could not make the second CA"
  # The CA's key is not kept: nothing more is ever signed with it.
  rm -rf "$work"
  chmod 0644 "$ca.crt" "$tls_dir"/localhost.* "$tls_dir"/client.* "$tls_dir/other-ca.crt"
  say "made a test CA with localhost and client certificates in $tls_dir"
}

# ---------------------------------------------------------------- MariaDB

mysql_conf=/etc/mysql/mariadb.conf.d/60-morvane-test.cnf

# As the server's root account, through the socket (unix_socket login).
mysql_root() { mariadb --user=root --batch --skip-column-names "$@"; }
# As the test account, ignoring any option files that could carry another
# user or password. The password travels in the environment, not argv.
mysql_as_test() {
  local pass=$1
  shift
  MYSQL_PWD=$pass mariadb --no-defaults --user="$user" --connect-timeout=5 \
    --batch --skip-column-names "$@"
}
mysql_tcp=(--protocol=TCP --host=127.0.0.1 --port="$mysql_port")
mysql_as_tls() {
  local pass=$1
  shift
  MYSQL_PWD=$pass mariadb --no-defaults --user="$tls_user" --connect-timeout=5 \
    "${mysql_tcp[@]}" --batch --skip-column-names "$@"
}
mysql_socket=(--protocol=SOCKET --host=localhost)

mysql_alive_on_socket() { mariadb-admin --user=root --connect-timeout=2 ping; }
# Answers on the TCP port (ping succeeds even when the login is refused).
mysql_alive_on_tcp() {
  mariadb-admin --no-defaults "${mysql_tcp[@]}" --connect-timeout=2 ping
}

start_mariadb() {
  if without_lock service mariadb start >/dev/null 2>&1 || mysql_alive_on_socket >/dev/null 2>&1; then
    return
  fi
  # No init script that works here: run the server's own wrapper.
  say "service mariadb start failed; starting mysqld_safe directly"
  install -d -o mysql -g root -m 0755 /run/mysqld
  without_lock nohup mysqld_safe >/dev/null 2>&1 </dev/null &
}

# A run that finds everything in place starts five short client processes:
# keep it that way, so that running this before every test run costs nothing.
ensure_mariadb() {
  local desired
  desired=$(printf '%s\n' \
    "# Written by the project's scripts/test-servers.sh: the test server" \
    "# listens on loopback only, on the port the tests use." \
    "[mysqld]" \
    "bind-address = 127.0.0.1" \
    "port = $mysql_port" \
    "ssl_cert = $tls_cert" \
    "ssl_key = $mysql_tls_key")
  if [[ ! -f $mysql_conf || $(<"$mysql_conf") != "$desired" ]]; then
    printf '%s\n' "$desired" >"$mysql_conf"
    say "MariaDB: wrote $mysql_conf"
  fi

  # One query tells whether the server runs, where it listens, whether TLS
  # is on, and which of the test accounts exist (the TLS-only one with its
  # requirement).
  local state accounts="SELECT CONCAT(User, '@', Host, IF(ssl_type = 'ANY', ' tls', ''))
      FROM mysql.user WHERE User IN ('$user', '$tls_user') AND Host IN ('127.0.0.1', 'localhost')"
  if state=$(mysql_root -e "SELECT CONCAT(@@bind_address, ':', @@port, ' ssl ', @@have_ssl); $accounts" \
    2>/dev/null); then
    local listening=${state%%$'\n'*}
    if [[ $listening != "127.0.0.1:$mysql_port ssl YES" ]]; then
      say "MariaDB: listens on $listening; restarting for 127.0.0.1:$mysql_port with TLS"
      without_lock service mariadb restart >/dev/null
      wait_for "MariaDB on 127.0.0.1:$mysql_port" mysql_alive_on_tcp
    fi
  else
    say "MariaDB: starting"
    start_mariadb
    wait_for "MariaDB on its socket" mysql_alive_on_socket
    wait_for "MariaDB on 127.0.0.1:$mysql_port" mysql_alive_on_tcp
    state=$(mysql_root -e "SELECT 0; $accounts")
  fi
  [[ $(mysql_root -e 'SELECT @@have_ssl') == YES ]] ||
    die "MariaDB: TLS is off; check $mysql_conf and the server's log"

  local host grant_checks=()
  for host in 127.0.0.1 localhost; do
    if ! grep -qxF "$user@$host" <<<"${state#*$'\n'}"; then
      mysql_root <<<"CREATE USER '$user'@'$host' IDENTIFIED BY $(mysql_literal "$password");"
      say "MariaDB: created '$user'@'$host'"
    fi
    grant_checks+=("SHOW GRANTS FOR '$user'@'$host';")
  done

  # Tests create and drop databases of their own.
  local grants
  grants=$(mysql_root -e "${grant_checks[*]}")
  for host in 127.0.0.1 localhost; do
    if ! grep -qF "GRANT ALL PRIVILEGES ON *.* TO \`$user\`@\`$host\`" <<<"$grants"; then
      mysql_root <<<"GRANT ALL PRIVILEGES ON *.* TO '$user'@'$host';"
      say "MariaDB: granted all privileges to '$user'@'$host'"
    fi
  done

  # Which account a login lands on depends on name resolution (127.0.0.1 may
  # count as localhost), so both ways in must work with the password.
  if ! mysql_as_test "$password" "${mysql_tcp[@]}" -e 'SELECT 1' >/dev/null 2>&1 ||
    ! mysql_as_test "$password" "${mysql_socket[@]}" -e 'SELECT 1' >/dev/null 2>&1; then
    for host in 127.0.0.1 localhost; do
      mysql_root <<<"ALTER USER '$user'@'$host' IDENTIFIED BY $(mysql_literal "$password");"
    done
    say "MariaDB: reset the password of $user"
    mysql_as_test "$password" "${mysql_tcp[@]}" -e 'SELECT 1' >/dev/null ||
      die "MariaDB: login over TCP with the test password failed"
    mysql_as_test "$password" "${mysql_socket[@]}" -e 'SELECT 1' >/dev/null ||
      die "MariaDB: login through the socket with the test password failed"
  fi

  # Proof that the server really checks the password.
  if mysql_as_test "wrong-$password" "${mysql_tcp[@]}" -e 'SELECT 1' >/dev/null 2>&1; then
    die "MariaDB: a login with a wrong password was accepted"
  fi

  # The TLS-only account: REQUIRE SSL on both hosts, as for the test account.
  for host in 127.0.0.1 localhost; do
    if ! grep -qxF "$tls_user@$host tls" <<<"${state#*$'\n'}"; then
      mysql_root <<<"CREATE USER IF NOT EXISTS '$tls_user'@'$host' IDENTIFIED BY $(mysql_literal "$password");
        ALTER USER '$tls_user'@'$host' REQUIRE SSL;"
      say "MariaDB: '$tls_user'@'$host' accepted over TLS only"
    fi
  done
  if ! mysql_as_tls "$password" --ssl -e 'SELECT 1' >/dev/null 2>&1; then
    for host in 127.0.0.1 localhost; do
      mysql_root <<<"ALTER USER '$tls_user'@'$host' IDENTIFIED BY $(mysql_literal "$password");"
    done
    say "MariaDB: reset the password of $tls_user"
    mysql_as_tls "$password" --ssl -e 'SELECT 1' >/dev/null ||
      die "MariaDB: login of $tls_user over TLS failed"
  fi
  if mysql_as_tls "$password" --skip-ssl -e 'SELECT 1' >/dev/null 2>&1; then
    die "MariaDB: $tls_user logged in without TLS"
  fi
  say "MariaDB ready on 127.0.0.1:$mysql_port with TLS, users $user and $tls_user (TLS only)"
}

# ------------------------------------------------------------- PostgreSQL

pg_bin=/usr/lib/postgresql/$pg_version/bin
pg_conf_dir=/etc/postgresql/$pg_version/$pg_cluster

# As the postgres superuser, through the socket for the test port.
pg_root() {
  runuser -u postgres -- psql -X -q -w -v ON_ERROR_STOP=1 -p "$pg_port" -d postgres -At "$@"
}
pg_as_test() {
  local pass=$1
  shift
  PGPASSWORD=$pass PGCONNECT_TIMEOUT=5 psql -X -q -w -h 127.0.0.1 -p "$pg_port" \
    -U "$user" -d "$pg_db" -At "$@"
}
# As the TLS-only account, with the given sslmode, to the database postgres.
pg_as_tls() {
  local mode=$1 pass=$2
  shift 2
  PGSSLMODE=$mode PGPASSWORD=$pass PGCONNECT_TIMEOUT=5 psql -X -q -w -h 127.0.0.1 -p "$pg_port" \
    -U "$tls_user" -d postgres -At "$@"
}
pg_running() { pg_ctlcluster "$pg_version" "$pg_cluster" status >/dev/null 2>&1; }
pg_ready_on_tcp() { pg_isready -q -h 127.0.0.1 -p "$pg_port" -t 2; }

start_postgres() {
  if without_lock pg_ctlcluster "$pg_version" "$pg_cluster" start >/dev/null 2>&1; then
    return
  fi
  say "pg_ctlcluster failed; starting pg_ctl directly"
  install -d -o postgres -g postgres -m 2775 /run/postgresql
  local data
  data=$(pg_conftool -s "$pg_version" "$pg_cluster" show data_directory)
  without_lock runuser -u postgres -- "$pg_bin/pg_ctl" start -w -t "$wait_seconds" -D "$data" \
    -o "-c config_file=$pg_conf_dir/postgresql.conf" \
    -l "/var/log/postgresql/postgresql-$pg_version-$pg_cluster.log" >/dev/null
}

# As for MariaDB, a run that finds everything in place stays short: one
# readiness probe, one query as postgres, two logins.
ensure_postgres() {
  if ! pg_ready_on_tcp >/dev/null 2>&1; then
    if [[ ! -f $pg_conf_dir/postgresql.conf ]]; then
      say "PostgreSQL: creating cluster $pg_version/$pg_cluster"
      pg_createcluster --port="$pg_port" "$pg_version" "$pg_cluster" >/dev/null
    fi
    local port
    port=$(pg_conftool -s "$pg_version" "$pg_cluster" show port 2>/dev/null || echo 5432)
    if [[ $port != "$pg_port" ]]; then
      pg_conftool "$pg_version" "$pg_cluster" set port "$pg_port"
      say "PostgreSQL: port set to $pg_port"
      if pg_running; then
        without_lock pg_ctlcluster "$pg_version" "$pg_cluster" restart
      fi
    fi
    if ! pg_running; then
      say "PostgreSQL: starting"
      start_postgres
    fi
    wait_for "PostgreSQL on 127.0.0.1:$pg_port" pg_ready_on_tcp
    wait_for "PostgreSQL logins as postgres" pg_root -c 'SELECT 1'
  fi
  ensure_postgres_tls

  local state
  state=$(pg_root -c "SELECT
      (SELECT rolcanlogin::int::text || rolcreatedb::int::text FROM pg_roles WHERE rolname = '$user'),
      (SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = '$pg_db'),
      (SELECT rolcanlogin::int::text FROM pg_roles WHERE rolname = '$tls_user'),
      (SELECT rolcanlogin::int::text FROM pg_roles WHERE rolname = '$peer_user')")
  local role owner tls_role peer_role
  IFS='|' read -r role owner tls_role peer_role <<<"$state"

  if [[ -z $role ]]; then
    pg_root <<<"CREATE ROLE \"$user\" LOGIN CREATEDB PASSWORD $(pg_literal "$password");"
    say "PostgreSQL: created role $user"
  elif [[ $role != 11 ]]; then
    pg_root -c "ALTER ROLE \"$user\" LOGIN CREATEDB"
    say "PostgreSQL: gave role $user LOGIN and CREATEDB"
  fi

  if [[ -z $owner ]]; then
    pg_root -c "CREATE DATABASE \"$pg_db\" OWNER \"$user\""
    say "PostgreSQL: created database $pg_db"
  elif [[ $owner != "$user" ]]; then
    pg_root -c "ALTER DATABASE \"$pg_db\" OWNER TO \"$user\""
    say "PostgreSQL: database $pg_db now owned by $user"
  fi

  if ! pg_as_test "$password" -c 'SELECT 1' >/dev/null 2>&1; then
    # Stored with scram-sha-256, PostgreSQL 15's default password_encryption.
    pg_root <<<"ALTER ROLE \"$user\" PASSWORD $(pg_literal "$password");"
    say "PostgreSQL: reset the password of $user"
    pg_as_test "$password" -c 'SELECT 1' >/dev/null ||
      die "PostgreSQL: login over TCP with the test password failed"
  fi

  # Proof that TCP logins check the password (pg_hba.conf asks for
  # scram-sha-256 from 127.0.0.1 on Debian).
  if pg_as_test "wrong-$password" -c 'SELECT 1' >/dev/null 2>&1; then
    die "PostgreSQL: a login with a wrong password was accepted; check $pg_conf_dir/pg_hba.conf"
  fi

  if [[ -z $tls_role ]]; then
    pg_root <<<"CREATE ROLE \"$tls_user\" LOGIN PASSWORD $(pg_literal "$password");"
    say "PostgreSQL: created role $tls_user"
  elif [[ $tls_role != 1 ]]; then
    pg_root -c "ALTER ROLE \"$tls_user\" LOGIN"
  fi
  if ! pg_as_tls require "$password" -c 'SELECT 1' >/dev/null 2>&1; then
    pg_root <<<"ALTER ROLE \"$tls_user\" PASSWORD $(pg_literal "$password");"
    say "PostgreSQL: reset the password of $tls_user"
    pg_as_tls require "$password" -c 'SELECT 1' >/dev/null ||
      die "PostgreSQL: login of $tls_user over TLS failed"
  fi
  if pg_as_tls disable "$password" -c 'SELECT 1' >/dev/null 2>&1; then
    die "PostgreSQL: $tls_user logged in without TLS; check $pg_conf_dir/pg_hba.conf"
  fi
  if [[ -z $peer_role ]]; then
    pg_root -c "CREATE ROLE \"$peer_user\" LOGIN"
    say "PostgreSQL: created role $peer_user (peer authentication through the socket)"
  elif [[ $peer_role != 1 ]]; then
    pg_root -c "ALTER ROLE \"$peer_user\" LOGIN"
  fi
  say "PostgreSQL ready on 127.0.0.1:$pg_port with TLS, user $user, database $pg_db, $tls_user (TLS only), $peer_user (socket, peer)"
}

# TLS with the test certificate, and pg_hba.conf lines that admit the
# TLS-only account over TLS and refuse it otherwise (before Debian's lines,
# since the first matching line decides). Both take a reload, not a restart.
pg_hba_marker="# morvane-test: $tls_user over TLS only"
ensure_postgres_tls() {
  local reload=0 hba=$pg_conf_dir/pg_hba.conf
  if [[ $(pg_conftool -s "$pg_version" "$pg_cluster" show ssl 2>/dev/null) != on ||
    $(pg_conftool -s "$pg_version" "$pg_cluster" show ssl_cert_file 2>/dev/null) != "$tls_cert" ||
    $(pg_conftool -s "$pg_version" "$pg_cluster" show ssl_key_file 2>/dev/null) != "$pg_tls_key" ]]; then
    pg_conftool "$pg_version" "$pg_cluster" set ssl_cert_file "$tls_cert"
    pg_conftool "$pg_version" "$pg_cluster" set ssl_key_file "$pg_tls_key"
    pg_conftool "$pg_version" "$pg_cluster" set ssl on
    say "PostgreSQL: TLS on with $tls_cert"
    reload=1
  fi
  if ! grep -qxF "$pg_hba_marker" "$hba"; then
    local lines
    lines=$(printf '%s\n' "$pg_hba_marker" \
      "hostssl   all  $tls_user  127.0.0.1/32  scram-sha-256" \
      "hostnossl all  $tls_user  127.0.0.1/32  reject" \
      "hostssl   all  $tls_user  ::1/128       scram-sha-256" \
      "hostnossl all  $tls_user  ::1/128       reject")
    printf '%s\n%s\n' "$lines" "$(<"$hba")" >"$hba.new"
    chown --reference="$hba" "$hba.new"
    chmod --reference="$hba" "$hba.new"
    mv "$hba.new" "$hba"
    say "PostgreSQL: $hba admits $tls_user over TLS only"
    reload=1
  fi
  ensure_postgres_peer && reload=1
  if ((reload)); then
    pg_root -c 'SELECT pg_reload_conf()' >/dev/null
    wait_for "PostgreSQL with TLS" test_pg_ssl_on
  fi
}

# The peer account: through the socket, the OS user root (and the one who
# ran sudo) logs in as it without a password. Answers 0 when it changed a
# file (a reload is due).
pg_peer_marker="# morvane-test: $peer_user by peer authentication"
ensure_postgres_peer() {
  local changed=1 hba=$pg_conf_dir/pg_hba.conf ident=$pg_conf_dir/pg_ident.conf os_user
  if ! grep -qxF "$pg_peer_marker" "$hba"; then
    printf '%s\n%s\n%s\n' "$pg_peer_marker" "local all $peer_user peer map=morvane_peer" "$(<"$hba")" >"$hba.new"
    chown --reference="$hba" "$hba.new"
    chmod --reference="$hba" "$hba.new"
    mv "$hba.new" "$hba"
    say "PostgreSQL: $hba admits $peer_user by peer authentication"
    changed=0
  fi
  for os_user in root ${SUDO_USER:-}; do
    [[ $os_user =~ ^[a-z_][a-z0-9_.-]*$ ]] || continue
    if ! grep -qE "^morvane_peer[[:space:]]+$os_user[[:space:]]+$peer_user\$" "$ident"; then
      printf 'morvane_peer %s %s\n' "$os_user" "$peer_user" >>"$ident"
      say "PostgreSQL: $os_user may log in as $peer_user through the socket"
      changed=0
    fi
  done
  return $changed
}
test_pg_ssl_on() { [[ $(pg_root -c 'SHOW ssl') == on ]]; }

# -------------------------------------------------------------------- SSH

ssh_dir=/etc/morvane-test-ssh
ssh_pw_user=morvane_sshpw
ssh_key_user=morvane_sshkey

# An account that may only forward: no shell, no home.
ensure_ssh_account() {
  local name=$1
  if ! id "$name" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$name"
    say "SSH: created account $name"
  fi
}

# The client keys the tests log in with, all with the test passphrase: the
# OpenSSH format (ed25519, ECDSA, RSA) and PEM (ECDSA, RSA), and one more
# ed25519 key that no account accepts. Readable by anyone: they are test
# keys for loopback servers, and the tests run as any user.
ensure_ssh_keys() {
  install -d -m 0755 "$ssh_dir" "$ssh_dir/client" "$ssh_dir/authorized_keys"
  local host
  for host in bastion inner; do
    if [[ ! -f $ssh_dir/${host}_host_ed25519 ]]; then
      ssh-keygen -q -t ed25519 -N '' -C "morvane-test-$host" -f "$ssh_dir/${host}_host_ed25519"
      say "SSH: made the $host host key"
    fi
  done
  # The inner host has an ECDSA key too: a client that knows only that one
  # must be offered it, not asked about the ed25519 key.
  if [[ ! -f $ssh_dir/inner_host_ecdsa ]]; then
    ssh-keygen -q -t ecdsa -N '' -C "morvane-test-inner" -f "$ssh_dir/inner_host_ecdsa"
    say "SSH: made the inner host's ECDSA key"
  fi
  local spec name type format
  for spec in id_ed25519:ed25519:RFC4716 id_ecdsa:ecdsa:RFC4716 id_rsa:rsa:RFC4716 \
    id_ecdsa_pem:ecdsa:PEM id_rsa_pem:rsa:PEM wrong_ed25519:ed25519:RFC4716; do
    IFS=: read -r name type format <<<"$spec"
    if [[ ! -f $ssh_dir/client/$name ]]; then
      # RFC4716 is ssh-keygen's name for its own (OpenSSH) private key format.
      ssh-keygen -q -t "$type" -m "$format" -N "$ssh_passphrase" -C "morvane-test-$name" \
        -f "$ssh_dir/client/$name"
      say "SSH: made the client key $name"
    fi
    chmod 0644 "$ssh_dir/client/$name" "$ssh_dir/client/$name.pub"
  done
  local keys
  keys=$(cat "$ssh_dir"/client/id_{ed25519,ecdsa,rsa,ecdsa_pem,rsa_pem}.pub)
  if [[ ! -f $ssh_dir/authorized_keys/$ssh_key_user ||
    $(<"$ssh_dir/authorized_keys/$ssh_key_user") != "$keys" ]]; then
    printf '%s\n' "$keys" >"$ssh_dir/authorized_keys/$ssh_key_user"
    chmod 0644 "$ssh_dir/authorized_keys/$ssh_key_user"
  fi
}

# Writes the daemon's configuration and (re)starts it when it changed or
# does not run. $1: bastion or inner, $2: its port, $3: where it forwards.
ensure_sshd() {
  local host=$1 port=$2 permit=$3
  local conf=$ssh_dir/sshd_$host.conf pidfile=/run/morvane-test-sshd-$host.pid desired
  local more_keys=()
  [[ $host == inner ]] && more_keys=("HostKey $ssh_dir/inner_host_ecdsa")
  desired=$(printf '%s\n' \
    "# Written by the project's scripts/test-servers.sh: the $host of the SSH tests." \
    "ListenAddress 127.0.0.1:$port" \
    "HostKey $ssh_dir/${host}_host_ed25519" \
    "${more_keys[@]}" \
    "PidFile $pidfile" \
    "AuthorizedKeysFile $ssh_dir/authorized_keys/%u" \
    "AllowUsers $ssh_pw_user $ssh_key_user" \
    "PermitRootLogin no" \
    "UsePAM no" \
    "KbdInteractiveAuthentication no" \
    "PasswordAuthentication no" \
    "PubkeyAuthentication yes" \
    "AllowTcpForwarding local" \
    "PermitOpen $permit" \
    "AllowAgentForwarding no" \
    "X11Forwarding no" \
    "PermitTTY no" \
    "ForceCommand /usr/sbin/nologin" \
    "ClientAliveInterval 30" \
    "MaxStartups 200:30:400" \
    "MaxAuthTries 10" \
    "Match User $ssh_pw_user" \
    "    PasswordAuthentication yes")
  local restart=0
  if [[ ! -f $conf || $(<"$conf") != "$desired" ]]; then
    printf '%s\n' "$desired" >"$conf"
    say "SSH: wrote $conf"
    restart=1
  fi
  local pid=""
  [[ -f $pidfile ]] && pid=$(<"$pidfile")
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    ((restart)) || return 0
    kill "$pid"
    local deadline=$((SECONDS + wait_seconds))
    while kill -0 "$pid" 2>/dev/null; do
      ((SECONDS < deadline)) || die "SSH: the $host's sshd did not stop"
      sleep 0.2
    done
  fi
  install -d -m 0755 /run/sshd
  /usr/sbin/sshd -t -f "$conf" || die "SSH: $conf is refused by sshd"
  without_lock /usr/sbin/sshd -f "$conf" -E "$ssh_dir/sshd_$host.log"
  wait_for "the $host's sshd on 127.0.0.1:$port" ssh_port_answers "$port"
  say "SSH: the $host listens on 127.0.0.1:$port"
}
ssh_port_answers() { ssh-keyscan -T 2 -p "$1" 127.0.0.1 2>/dev/null | grep -q ssh-ed25519; }

ensure_ssh() {
  ensure_ssh_account "$ssh_pw_user"
  ensure_ssh_account "$ssh_key_user"
  # The password account gets the test password; the key account none, which
  # sshd tells apart from a locked account.
  local hash
  hash=$(getent shadow "$ssh_pw_user" | cut -d: -f2)
  if [[ -z $hash || $(openssl passwd -6 -salt "$(cut -d'$' -f3 <<<"$hash")" -stdin <<<"$ssh_password") != "$hash" ]]; then
    usermod -p "$(openssl passwd -6 -stdin <<<"$ssh_password")" "$ssh_pw_user"
    say "SSH: set the password of $ssh_pw_user"
  fi
  [[ $(getent shadow "$ssh_key_user" | cut -d: -f2) == '*' ]] || usermod -p '*' "$ssh_key_user"
  ensure_ssh_keys
  ensure_sshd bastion "$ssh_port" "127.0.0.1:$ssh_inner_port"
  ensure_sshd inner "$ssh_inner_port" "127.0.0.1:$mysql_port 127.0.0.1:$pg_port"
  say "SSH ready: bastion 127.0.0.1:$ssh_port, inner host 127.0.0.1:$ssh_inner_port, accounts $ssh_pw_user (password) and $ssh_key_user (keys in $ssh_dir/client)"
}

ensure_certificates
ensure_mariadb
ensure_postgres
ensure_ssh
