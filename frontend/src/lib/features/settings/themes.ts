// The editor themes the settings offer, and the small palette of each that
// the dialog's live preview paints with. ("default" follows the interface's
// own colours, light or dark.)
export const editorThemes = [
  { value: "default", label: "Default (App Theme)" },
  { value: "one-dark", label: "One Dark (Dark)" },
  { value: "dracula", label: "Dracula (Dark)" },
  { value: "github-light", label: "GitHub Light (Light)" },
  { value: "solarized-light", label: "Solarized Light (Light)" },
  { value: "quiet-light", label: "Quiet Light (Light)" },
  { value: "monokai", label: "Monokai (Dark)" },
] as const;

export interface PreviewPalette {
  background: string;
  text: string;
  keyword: string;
  number: string;
  string: string;
  border: string;
}

export const previewPalettes: Record<string, PreviewPalette> = {
  "one-dark": { background: "#282c34", text: "#abb2bf", keyword: "#c678dd", number: "#d19a66", string: "#98c379", border: "#3e4451" },
  dracula: { background: "#282a36", text: "#f8f8f2", keyword: "#ff79c6", number: "#bd93f9", string: "#f1fa8c", border: "#44475a" },
  "github-light": { background: "#ffffff", text: "#24292e", keyword: "#d73a49", number: "#005cc5", string: "#032f62", border: "#e1e4e8" },
  "solarized-light": { background: "#fdf6e3", text: "#657b83", keyword: "#859900", number: "#d33682", string: "#2aa198", border: "#93a1a1" },
  "quiet-light": { background: "#f5f5f5", text: "#333333", keyword: "#7a3e9d", number: "#ab6526", string: "#448c27", border: "#e5e5e5" },
  monokai: { background: "#272822", text: "#f8f8f2", keyword: "#f92672", number: "#ae81ff", string: "#e6db74", border: "#3e3d32" },
  default: {
    background: "var(--card)",
    text: "var(--foreground)",
    keyword: "oklch(0.645 0.246 16.439)",
    number: "oklch(0.696 0.17 162.48)",
    string: "oklch(0.769 0.188 70.08)",
    border: "var(--border)",
  },
};

// A stored theme the list does not know (or an empty one) counts as "default".
export function editorThemeOf(stored: string | undefined | null): string {
  return editorThemes.some((t) => t.value === stored) ? stored! : "default";
}

export const tabSizes = [2, 4, 8] as const;

export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 22;

// The size the editor uses for a stored one (zero or none: 12), and where
// the slider stands for it: a hand-written file may hold any number.
export function fontSizeOf(stored: number | undefined | null): number {
  return typeof stored === "number" && Number.isFinite(stored) && stored > 0 ? stored : 12;
}

export function sliderFontSize(stored: number | undefined | null): number {
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(fontSizeOf(stored))));
}

export function tabSizeLabel(size: number | undefined | null): string {
  return `${size || 4} Spaces`;
}
