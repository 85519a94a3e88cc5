import { describe, expect, it } from "vitest";
import { hasNextPage, newTableView, rangeText, viewEdits, type TableView } from "./tableViews";
import { tableSelectSql } from "../sql";

const sql = (v: TableView) => tableSelectSql("mysql", v);

describe("table view edits", () => {
  it("pages forward and back, never before the first row; a new page size starts over", () => {
    let v = newTableView("t");
    expect(viewEdits.previousPage(v)).toBeUndefined();
    v = viewEdits.nextPage(v);
    expect(sql(v)).toBe("SELECT * FROM `t` LIMIT 50 OFFSET 50");
    v = viewEdits.nextPage(viewEdits.previousPage(v)!);
    v = viewEdits.nextPage(v);
    expect(v.offset).toBe(100);
    v = viewEdits.pageSize(v, 500);
    expect(sql(v)).toBe("SELECT * FROM `t` LIMIT 500 OFFSET 0");
    expect(viewEdits.toPage(v, 3).offset).toBe(1000);
    expect(viewEdits.toPage(v, 0).offset).toBe(0);
  });

  it.each([
    // offset, rows on the page, total, about: the range, and whether Next is on
    { offset: 0, shown: 50, total: 80, about: false, text: "1 - 50 of 80", next: true },
    { offset: 50, shown: 30, total: 80, about: false, text: "51 - 80 of 80", next: false },
    { offset: 0, shown: 6, total: null, about: false, text: "1 - 6", next: false },
    { offset: 50, shown: 50, total: 100, about: false, text: "51 - 100 of 100", next: false },
    { offset: 50, shown: 50, total: null, about: false, text: "51 - 100", next: true },
    { offset: 0, shown: 50, total: 1_000_000, about: true, text: "1 - 50 of about 1,000,000", next: true },
    { offset: 0, shown: 0, total: 0, about: false, text: "No rows", next: false },
    { offset: 100, shown: 0, total: null, about: false, text: "No rows past 100", next: false },
  ])("the pager at $offset with $shown rows of $total reads $text", ({ offset, shown, total, about, text, next }) => {
    const v = { ...newTableView("t"), offset };
    expect(rangeText(offset, shown, total, about)).toBe(text);
    expect(hasNextPage(v, shown, total, about)).toBe(next);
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
