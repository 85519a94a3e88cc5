// The editor's looks: a base every theme shares, the application theme
// built on the interface's colour variables, six fixed themes with their
// highlight styles, and the choice among them by setting and colour mode.
import { defaultHighlightStyle, HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import type { Extension } from "@codemirror/state";
import { tags as t } from "@lezer/highlight";

// Shared by every theme: the editor fills its pane and scrolls both ways.
const base = EditorView.theme({
  "&": { height: "100%", fontSize: "var(--editor-font-size, 12px)" },
  ".cm-scroller": { overflow: "auto", lineHeight: "1.5", fontFamily: "ui-monospace, SFMono-Regular, Menlo, Consolas, 'DejaVu Sans Mono', monospace" },
  ".cm-content": { padding: "12px 5px" },
  ".cm-lineNumbers .cm-gutterElement": { minWidth: "25px" },
  "&.cm-focused": { outline: "none" },
  ".cm-kindIcon": { display: "inline-flex", verticalAlign: "-2px", width: "14px", marginRight: "6px" },
});

const appTheme = EditorView.theme({
  "&": { backgroundColor: "var(--background)", color: "var(--foreground)" },
  ".cm-content": { caretColor: "var(--foreground)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--foreground)" },
  ".cm-gutters": {
    backgroundColor: "var(--muted)",
    color: "var(--muted-foreground)",
    borderRight: "1px solid var(--border)",
  },
  ".cm-activeLineGutter": { backgroundColor: "var(--accent)", color: "var(--accent-foreground)" },
  ".cm-activeLine": { backgroundColor: "rgba(128, 128, 128, 0.1)" },
  ".cm-panels": {
    backgroundColor: "var(--background)",
    color: "var(--foreground)",
    borderBottom: "1px solid var(--border)",
    zIndex: "0",
  },
  ".cm-panels.cm-panels-top": { borderBottom: "1px solid var(--border)" },
  ".cm-panels.cm-panels-bottom": { borderTop: "1px solid var(--border)" },
  ".cm-search": { padding: "6px 8px" },
  ".cm-search input, .cm-textfield": {
    minWidth: "180px",
    border: "1px solid var(--border)",
    borderRadius: "6px",
    backgroundColor: "var(--background)",
    color: "var(--foreground)",
    padding: "4px 8px",
    outline: "none",
  },
  ".cm-search input:focus, .cm-textfield:focus": {
    borderColor: "var(--ring)",
    boxShadow: "0 0 0 1px var(--ring)",
  },
  ".cm-search button, .cm-button": {
    border: "1px solid var(--border)",
    borderRadius: "6px",
    backgroundColor: "var(--background)",
    backgroundImage: "none",
    color: "var(--foreground)",
    padding: "4px 8px",
    cursor: "pointer",
  },
  ".cm-search button:hover, .cm-button:hover": { backgroundColor: "var(--muted)" },
  ".cm-search label": { fontSize: "12px" },
  ".cm-search button[name=close]": { color: "var(--muted-foreground)", border: "none", backgroundColor: "transparent" },
  ".cm-tooltip": {
    backgroundColor: "var(--popover)",
    color: "var(--popover-foreground)",
    border: "1px solid var(--border)",
    borderRadius: "6px",
  },
  ".cm-tooltip-autocomplete > ul > li": { padding: "4px 8px" },
  ".cm-tooltip-autocomplete > ul > li[aria-selected]": {
    backgroundColor: "var(--accent)",
    color: "var(--accent-foreground)",
  },
});

interface Palette {
  dark: boolean;
  background: string;
  text: string;
  gutter: string;
  gutterBorder: string;
  gutterText: string;
  cursor: string;
  activeLine: string;
  activeGutterText: string;
  panels: string;
  panelsText: string;
  panelsBorder: string;
  field: [background: string, text: string, border: string];
}

function fixedTheme(p: Palette): Extension {
  return EditorView.theme(
    {
      "&": { backgroundColor: p.background, color: p.text },
      ".cm-content": { caretColor: p.cursor },
      ".cm-cursor, .cm-dropCursor": { borderLeftColor: p.cursor },
      ".cm-gutters": { backgroundColor: p.gutter, color: p.gutterText, borderRight: `1px solid ${p.gutterBorder}` },
      ".cm-activeLine": { backgroundColor: p.activeLine },
      ".cm-activeLineGutter": { backgroundColor: p.activeLine, color: p.activeGutterText },
      ".cm-panels": { backgroundColor: p.panels, color: p.panelsText, borderBottom: `1px solid ${p.panelsBorder}` },
      ".cm-search input, .cm-textfield": {
        backgroundColor: p.field[0],
        color: p.field[1],
        border: `1px solid ${p.field[2]}`,
      },
    },
    { dark: p.dark },
  );
}

interface Colours {
  keyword: string;
  operator: string;
  string: string;
  number: string;
  comment: string;
  type: string;
  typeItalic?: boolean;
  defined: string;
  standard: string;
  variable: string;
}

function highlight(c: Colours): HighlightStyle {
  return HighlightStyle.define([
    { tag: t.keyword, color: c.keyword, fontWeight: "bold" },
    { tag: t.operator, color: c.operator },
    { tag: t.string, color: c.string },
    { tag: t.number, color: c.number },
    { tag: t.comment, color: c.comment, fontStyle: "italic" },
    { tag: t.typeName, color: c.type, ...(c.typeItalic ? { fontStyle: "italic" } : {}) },
    { tag: t.definition(t.name), color: c.defined },
    { tag: t.standard(t.name), color: c.standard },
    { tag: t.variableName, color: c.variable },
  ]);
}

const oneDarkStyle = highlight({
  keyword: "#c678dd", operator: "#56b6c2", string: "#98c379", number: "#d19a66", comment: "#7f848e",
  type: "#e5c07b", defined: "#61afef", standard: "#abb2bf", variable: "#e06c75",
});

const fixed: Record<string, [Palette, HighlightStyle]> = {
  "one-dark": [
    {
      dark: true, background: "#282c34", text: "#abb2bf", gutter: "#282c34", gutterBorder: "#3e4451", gutterText: "#5c6370",
      cursor: "#528bff", activeLine: "#2c313c", activeGutterText: "#abb2bf", panels: "#21252b", panelsText: "#abb2bf",
      panelsBorder: "#181a1f", field: ["#282c34", "#abb2bf", "#181a1f"],
    },
    oneDarkStyle,
  ],
  dracula: [
    {
      dark: true, background: "#282a36", text: "#f8f8f2", gutter: "#282a36", gutterBorder: "#44475a", gutterText: "#6272a4",
      cursor: "#f8f8f0", activeLine: "#343746", activeGutterText: "#f8f8f2", panels: "#191a21", panelsText: "#f8f8f2",
      panelsBorder: "#191a21", field: ["#282a36", "#f8f8f2", "#44475a"],
    },
    highlight({
      keyword: "#ff79c6", operator: "#ff79c6", string: "#f1fa8c", number: "#bd93f9", comment: "#6272a4",
      type: "#8be9fd", typeItalic: true, defined: "#50fa7b", standard: "#f8f8f2", variable: "#ffb86c",
    }),
  ],
  "github-light": [
    {
      dark: false, background: "#ffffff", text: "#24292e", gutter: "#f6f8fa", gutterBorder: "#e1e4e8", gutterText: "#959da5",
      cursor: "#24292e", activeLine: "#f1f8ff", activeGutterText: "#24292e", panels: "#f6f8fa", panelsText: "#24292e",
      panelsBorder: "#e1e4e8", field: ["#ffffff", "#24292e", "#e1e4e8"],
    },
    highlight({
      keyword: "#d73a49", operator: "#005cc5", string: "#032f62", number: "#005cc5", comment: "#6a737d",
      type: "#6f42c1", defined: "#e36209", standard: "#24292e", variable: "#24292e",
    }),
  ],
  "solarized-light": [
    {
      dark: false, background: "#fdf6e3", text: "#657b83", gutter: "#eee8d5", gutterBorder: "#93a1a1", gutterText: "#93a1a1",
      cursor: "#657b83", activeLine: "#eee8d5", activeGutterText: "#586e75", panels: "#eee8d5", panelsText: "#657b83",
      panelsBorder: "#93a1a1", field: ["#fdf6e3", "#657b83", "#93a1a1"],
    },
    highlight({
      keyword: "#859900", operator: "#93a1a1", string: "#2aa198", number: "#d33682", comment: "#93a1a1",
      type: "#b58900", typeItalic: true, defined: "#268bd2", standard: "#657b83", variable: "#268bd2",
    }),
  ],
  "quiet-light": [
    {
      dark: false, background: "#f5f5f5", text: "#333333", gutter: "#ececec", gutterBorder: "#e5e5e5", gutterText: "#a0a0a0",
      cursor: "#333333", activeLine: "#eaf2fb", activeGutterText: "#333333", panels: "#ececec", panelsText: "#333333",
      panelsBorder: "#e5e5e5", field: ["#f5f5f5", "#333333", "#e5e5e5"],
    },
    highlight({
      keyword: "#7a3e9d", operator: "#4a4a4a", string: "#448c27", number: "#ab6526", comment: "#aaaaaa",
      type: "#2e75b6", typeItalic: true, defined: "#aa3731", standard: "#333333", variable: "#aa3731",
    }),
  ],
  monokai: [
    {
      dark: true, background: "#272822", text: "#f8f8f2", gutter: "#272822", gutterBorder: "#3e3d32", gutterText: "#75715e",
      cursor: "#f8f8f0", activeLine: "#3e3d32", activeGutterText: "#f8f8f2", panels: "#1e1f1c", panelsText: "#f8f8f2",
      panelsBorder: "#1e1f1c", field: ["#272822", "#f8f8f2", "#3e3d32"],
    },
    highlight({
      keyword: "#f92672", operator: "#f92672", string: "#e6db74", number: "#ae81ff", comment: "#75715e",
      type: "#66d9ef", typeItalic: true, defined: "#a6e22e", standard: "#f8f8f2", variable: "#fd971f",
    }),
  ],
};

// Built once: reconfiguring to the same extension objects is cheap.
const built = new Map<string, Extension>();

// The theme for a setting ("" and unknown names are the application theme)
// in the current colour mode.
export function editorTheme(name: string | null | undefined, dark: boolean): Extension {
  const key = name && fixed[name] ? name : dark ? "default-dark" : "default-light";
  let ext = built.get(key);
  if (!ext) {
    const entry = fixed[key];
    ext = entry
      ? // Earlier themes take precedence: the fixed one over the application's.
        [fixedTheme(entry[0]), base, appTheme, syntaxHighlighting(entry[1])]
      : [base, appTheme, syntaxHighlighting(dark ? oneDarkStyle : defaultHighlightStyle, { fallback: true })];
    built.set(key, ext);
  }
  return ext;
}
