import { describe, expect, it } from "vitest";
import { newTableView, rangeText, viewEdits, type TableView } from "./tableViews";
import { tableSelectSql } from "../sql";

const sql = (v: TableView) => tableSelectSql("mysql", v);

describe("table view edits", () => {
  it("pages forward and back, never before the first row; a new page size starts over", () => {
    let v = newTableView("t");
    expect(viewEdits.previousPage(v)).toBeUndefined();
    v = viewEdits.nextPage(v);
    expect([sql(v), rangeText(v)]).toEqual(["SELECT * FROM `t` LIMIT 50 OFFSET 50", "51 - 100"]);
    v = viewEdits.nextPage(viewEdits.previousPage(v)!);
    v = viewEdits.nextPage(v);
    expect(v.offset).toBe(100);
    v = viewEdits.pageSize(v, 500);
    expect([sql(v), rangeText(v)]).toEqual(["SELECT * FROM `t` LIMIT 500 OFFSET 0", "1 - 500"]);
  });

  it("inserts lines after the one asked, removes and changes them, leaving the original view alone", () => {
    const start = newTableView("t");
    let v = viewEdits.addFilter(start);
    v = viewEdits.changeFilter(v, 0, { column: "a", value: "1" });
    v = viewEdits.addFilter(v);
    v = viewEdits.changeFilter(v, 1, { column: "c", value: "3", logic: "OR" });
    v = viewEdits.addFilter(v, 0);
    v = viewEdits.changeFilter(v, 1, { column: "b", operator: "IS NULL", value: "left over" });
    v = viewEdits.addSort(viewEdits.addSort(v));
    v = viewEdits.changeSort(v, 0, { column: "b", direction: "DESC" });
    v = viewEdits.changeSort(v, 1, { column: "a" });
    expect(sql(v)).toBe("SELECT * FROM `t` WHERE `a` = '1' AND `b` IS NULL OR `c` = '3' ORDER BY `b` DESC, `a` ASC LIMIT 50 OFFSET 0");
    v = viewEdits.removeFilter(viewEdits.removeSort(v, 0), 1);
    expect(sql(v)).toBe("SELECT * FROM `t` WHERE `a` = '1' OR `c` = '3' ORDER BY `a` ASC LIMIT 50 OFFSET 0");
    expect(start).toEqual(newTableView("t"));
  });
});
