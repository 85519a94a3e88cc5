#!/usr/bin/env bash
# Makes the databases the explorer benchmark opens, once: on the MariaDB and
# PostgreSQL test servers a database morvane_bench_explorer with 10,000
# tables (t00001 ... t10000) and one morvane_bench_explorer_small with 10,
# the baseline. A run that finds them complete changes nothing.
#
#   bash bench/make_explorer_tables.sh          (bench/run_explorer_bench.sh runs it)
#
# Settings: BENCH_TABLES (10000), BENCH_KINDS ("mysql postgres"), and the
# MORVANE_TEST_* variables of the test servers.
set -euo pipefail

tables=${BENCH_TABLES:-10000}
kinds=${BENCH_KINDS:-mysql postgres}
mysql_port=${MORVANE_TEST_MYSQL_PORT:-3306}
pg_port=${MORVANE_TEST_PG_PORT:-5432}
user=${MORVANE_TEST_USER:-morvane_test}
password=${MORVANE_TEST_PASSWORD:-"test pass 'q\""}
big=morvane_bench_explorer
small=morvane_bench_explorer_small

[[ $tables =~ ^[0-9]+$ ]] || { echo "make_explorer_tables: BENCH_TABLES is not a number" >&2; exit 1; }

my() {
  MYSQL_PWD=$password mariadb --no-defaults --protocol=TCP -h127.0.0.1 -P"$mysql_port" -u"$user" \
    --batch --skip-column-names "$@"
}
pg() {
  PGPASSWORD=$password psql -X -q -w -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U "$user" "$@"
}

# The CREATE statements of tables 1..n, one a line.
creates() {
  local n=$1 i
  for ((i = 1; i <= n; i++)); do printf 'CREATE TABLE t%05d (id integer PRIMARY KEY, name varchar(40));\n' "$i"; done
}

make_mysql() {
  local db=$1 n=$2 have
  my -e "CREATE DATABASE IF NOT EXISTS $db"
  have=$(my -e "SELECT count(*) FROM information_schema.tables WHERE table_schema = '$db'")
  if [[ $have != "$n" ]]; then
    echo "make_explorer_tables: MariaDB: making $n tables in $db (once; a few minutes)"
    my -e "DROP DATABASE $db; CREATE DATABASE $db"
    creates "$n" | my -D "$db"
  fi
}

# One statement a transaction: a single one would need a lock per table,
# more than the server's lock table holds.
make_postgres() {
  local db=$1 n=$2 have=""
  if [[ -n $(pg -d postgres -c "SELECT 1 FROM pg_database WHERE datname = '$db'") ]]; then
    have=$(pg -d "$db" -c "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")
  fi
  if [[ $have != "$n" ]]; then
    echo "make_explorer_tables: PostgreSQL: making $n tables in $db (once)"
    pg -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)"
    pg -d postgres -c "CREATE DATABASE $db"
    creates "$n" | pg -d "$db"
  fi
}

for kind in $kinds; do
  case $kind in
    mysql) make_mysql "$big" "$tables" && make_mysql "$small" 10 ;;
    postgres) make_postgres "$big" "$tables" && make_postgres "$small" 10 ;;
    *) echo "make_explorer_tables: unknown kind $kind" >&2; exit 1 ;;
  esac
done
echo "make_explorer_tables: $big ($tables tables) and $small (10) ready on: $kinds"
