#!/usr/bin/env bash
# Loads .sql files the way "Run SQL File..." runs them (script_file_bench:
# a session, RunSqlFile, progress polled to the end) and with each kind's own
# client (mariadb, psql -f, sqlite3), into a fresh database each time,
# BENCH_RUNS times each (default 3), alternating the two, and prints the
# median wall time, CPU time (user + system) and peak memory of each with the
# ratios ours/client. On a shared machine the wall time follows the load;
# the CPU time shows the work each does.
#
# The files, per kind:
#   sample  MySQL: the Sakila data script (3.3 MB of INSERTs, after its
#           schema, which is not timed); PostgreSQL: the Sakila COPY data
#           (after its schema); SQLite (which has no Sakila data): Chinook.
#   dump    a dump of BENCH_DUMP_ROWS generated rows (default 1,000,000,
#           about 100 MB) written by the kind's own dump tool (mariadb-dump,
#           pg_dump, sqlite3 .dump), made once into MORVANE_BENCH_DIR.
#
#   bash bench/run_file_bench.sh              (make bench does this)
#
# Settings: FILE_BENCH (default build/bench/script_file_bench), BENCH_RUNS,
# BENCH_KINDS (default "mysql postgres sqlite"), BENCH_FILES (default
# "sample dump"), BENCH_DUMP_ROWS, MORVANE_BENCH_DIR (default
# /tmp/morvane-bench), MORVANE_SAMPLE_DATA (default testing/data in the
# repository) and the
# MORVANE_TEST_* variables of the test servers.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${FILE_BENCH:-$repo/build/bench/script_file_bench}
runs=${BENCH_RUNS:-3}
kinds=${BENCH_KINDS:-mysql postgres sqlite}
files=${BENCH_FILES:-sample dump}
rows=${BENCH_DUMP_ROWS:-1000000}
cache=${MORVANE_BENCH_DIR:-/tmp/morvane-bench}
data=${MORVANE_SAMPLE_DATA:-$repo/testing/data}

mysql_host=${MORVANE_TEST_MYSQL_HOST:-127.0.0.1}
mysql_port=${MORVANE_TEST_MYSQL_PORT:-3306}
pg_host=${MORVANE_TEST_PG_HOST:-127.0.0.1}
pg_port=${MORVANE_TEST_PG_PORT:-5432}
pg_admin_db=${MORVANE_TEST_PG_DB:-morvane_test}
user=${MORVANE_TEST_USER:-morvane_test}
password=${MORVANE_TEST_PASSWORD:-"test pass 'q\""}
target=morvane_bench_file
generated=morvane_bench_gen

die() {
  echo "run_file_bench: $*" >&2
  exit 1
}

[[ -x $bench ]] || die "$bench is not built (make bench, or set FILE_BENCH)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (package time)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number: $runs"
[[ $rows =~ ^[1-9][0-9]*$ ]] || die "BENCH_DUMP_ROWS must be a positive number: $rows"
for tool in mariadb mariadb-dump psql pg_dump sqlite3; do
  command -v "$tool" >/dev/null || die "the client $tool is missing"
done
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Passwords travel in the environment, never on a command line.
export MYSQL_PWD=$password PGPASSWORD=$password
my() { mariadb --no-defaults -h "$mysql_host" -P "$mysql_port" -u "$user" "$@"; }
pg() { psql -X -q -h "$pg_host" -p "$pg_port" -U "$user" "$@"; }

# ---- The files

# The dump of a generated table, made once per kind and row count; sets
# `file` to it.
make_dump() {
  local kind=$1 out=$cache/dump-$1-$rows.sql
  file=$out
  [[ -s $out ]] && return
  echo "== making the $kind dump of $rows rows"
  case $kind in
    mysql)
      my -e "DROP DATABASE IF EXISTS $generated; CREATE DATABASE $generated"
      my "$generated" -e "CREATE TABLE t (id BIGINT PRIMARY KEY, name VARCHAR(40),
          amount DECIMAL(12,2), created DATETIME, note TEXT);
        INSERT INTO t SELECT seq, CONCAT('name-', seq), (seq % 100000) / 100,
          TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND,
          IF(seq % 3 = 0, NULL, CONCAT('note ', MD5(seq))) FROM seq_1_to_$rows"
      mariadb-dump --no-defaults -h "$mysql_host" -P "$mysql_port" -u "$user" "$generated" \
        --result-file="$out.part"
      my -e "DROP DATABASE $generated"
      ;;
    postgres)
      pg -d "$pg_admin_db" -c "DROP DATABASE IF EXISTS $generated WITH (FORCE)" \
        -c "CREATE DATABASE $generated"
      pg -d "$generated" -c "CREATE TABLE t (id bigint PRIMARY KEY, name varchar(40),
          amount numeric(12,2), created timestamp, note text)" \
        -c "INSERT INTO t SELECT g, 'name-' || g, (g % 100000) / 100.0,
          timestamp '2024-01-01' + g * interval '1 second',
          CASE WHEN g % 3 = 0 THEN NULL ELSE 'note ' || md5(g::text) END
          FROM generate_series(1, $rows) g"
      pg_dump -h "$pg_host" -p "$pg_port" -U "$user" -d "$generated" --no-owner -f "$out.part"
      pg -d "$pg_admin_db" -c "DROP DATABASE $generated WITH (FORCE)"
      ;;
    sqlite)
      rm -f "$work/gen.db"
      sqlite3 "$work/gen.db" "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL,
          created TEXT, note TEXT);
        WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
        INSERT INTO t SELECT x, 'name-' || x, (x % 100000) / 100.0,
          datetime('2024-01-01', '+' || x || ' seconds'),
          CASE WHEN x % 3 = 0 THEN NULL ELSE printf('note %08x%08x%08x%08x', x * 2654435761,
            x * 40503, x * 2246822519, x * 3266489917) END FROM c"
      sqlite3 "$work/gen.db" .dump >"$out.part"
      rm -f "$work/gen.db"
      ;;
  esac
  mv "$out.part" "$out"
}

# The sample script of the kind, with the database it names renamed to the
# target; sets `file` to it and `schema` to the untimed script that must run
# first ("" for none).
prepare_sample() {
  local kind=$1
  schema=""
  case $kind in
    mysql)
      sed "s/\bsakila\b/$target/g" "$data/sakila/mysql/sakila-schema.sql" >"$work/schema-mysql.sql"
      sed "s/\bsakila\b/$target/g" "$data/sakila/mysql/sakila-data.sql" >"$work/sample-mysql.sql"
      schema=$work/schema-mysql.sql
      ;;
    postgres)
      cp "$data/sakila/postgres/postgres-sakila-schema.sql" "$work/schema-postgres.sql"
      cp "$data/sakila/postgres/postgres-sakila-insert-data-using-copy.sql" "$work/sample-postgres.sql"
      schema=$work/schema-postgres.sql
      ;;
    sqlite)
      cp "$data/chinook/sqlite/Chinook_Sqlite.sql" "$work/sample-sqlite.sql"
      ;;
  esac
  file=$work/sample-$kind.sql
}

# ---- One load

# An empty target database, with the schema loaded when there is one.
reset_target() {
  local kind=$1 schema=$2
  case $kind in
    mysql)
      my -e "DROP DATABASE IF EXISTS $target; CREATE DATABASE $target"
      [[ -z $schema ]] || my --force "$target" <"$schema" >/dev/null 2>&1 || true
      ;;
    postgres)
      pg -d "$pg_admin_db" -c "DROP DATABASE IF EXISTS $target WITH (FORCE)" \
        -c "CREATE DATABASE $target" >/dev/null
      [[ -z $schema ]] || pg -d "$target" -f "$schema" >/dev/null 2>&1 || true
      ;;
    sqlite)
      rm -f "$work/$target.db" "$work/$target.db-journal"
      ;;
  esac
}

# Runs one measured load; appends "wall peak_kib cpu" to the file $1.
measure() {
  local stats_out=$1 log=$2 input=$3
  shift 3
  local stats=$work/stats
  if ! /usr/bin/time -f '%e %M %U %S' -o "$stats" "$@" <"$input" >>"$log" 2>&1; then
    tail -5 "$log" >&2
    die "failed: $*"
  fi
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$stats" >>"$stats_out"
}

load_ours() {
  local kind=$1 file=$2 out=$3 db=$target
  [[ $kind == sqlite ]] && db=$work/$target.db
  measure "$out" "$work/ours.log" /dev/null "$bench" --kind "$kind" --db "$db" "$file"
}

load_client() {
  local kind=$1 file=$2 out=$3
  case $kind in
    mysql) measure "$out" "$work/client.log" "$file" mariadb --no-defaults -h "$mysql_host" \
      -P "$mysql_port" -u "$user" "$target" ;;
    postgres) measure "$out" "$work/client.log" /dev/null psql -X -q -h "$pg_host" -p "$pg_port" \
      -U "$user" -d "$target" -f "$file" ;;
    sqlite) measure "$out" "$work/client.log" "$file" sqlite3 "$work/$target.db" ;;
  esac
}

median() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

results=()
for kind in $kinds; do
  case $kind in mysql | postgres | sqlite) ;; *) die "unknown kind: $kind" ;; esac
  for which in $files; do
    case $which in
      sample) prepare_sample "$kind" ;;
      dump)
        make_dump "$kind" >/dev/null
        schema=""
        ;;
      *) die "unknown file: $which" ;;
    esac
    mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1e6 }')
    echo "== $kind $which ($mb MB): $runs runs each"
    : >"$work/ours" && : >"$work/client" && : >"$work/ours.log" && : >"$work/client.log"
    for ((i = 1; i <= runs; i++)); do
      # Alternate which goes first, so neither always meets the other's
      # leftovers (dirty caches, a server still writing).
      if ((i % 2)); then
        reset_target "$kind" "$schema" && load_ours "$kind" "$file" "$work/ours"
        reset_target "$kind" "$schema" && load_client "$kind" "$file" "$work/client"
      else
        reset_target "$kind" "$schema" && load_client "$kind" "$file" "$work/client"
        reset_target "$kind" "$schema" && load_ours "$kind" "$file" "$work/ours"
      fi
    done
    sort -u "$work/ours.log" | sed -n '1,5s/^/   ours: /p'
    ow=$(median "$work/ours" 1) cw=$(median "$work/client" 1)
    om=$(median "$work/ours" 2) cm=$(median "$work/client" 2)
    oc=$(median "$work/ours" 3) cc=$(median "$work/client" 3)
    results+=("$(printf '| %s | %s | %s | %.2f | %.2f | %s | %.2f | %.2f | %s | %s | %s | %s |' \
      "$kind" "$which" "$mb" "$ow" "$cw" "$(ratio "$ow" "$cw")" "$oc" "$cc" "$(ratio "$oc" "$cc")" \
      "$(mib "$om")" "$(mib "$cm")" "$(ratio "$om" "$cm")")")
  done
  reset_target "$kind" ""
done
case " $kinds " in *" mysql "*) my -e "DROP DATABASE IF EXISTS $target" ;; esac
case " $kinds " in *" postgres "*) pg -d "$pg_admin_db" -c "DROP DATABASE IF EXISTS $target WITH (FORCE)" ;; esac

echo
echo "Median of $runs runs; wall and CPU seconds, peak RSS; ratio = ours / client."
echo "| kind | file | MB | ours s | client s | ratio | ours CPU s | client CPU s | ratio | ours MiB | client MiB | ratio |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
printf '%s\n' "${results[@]}"
