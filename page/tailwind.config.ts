import type { Config } from "tailwindcss";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const themed = (name: string) => `hsl(var(--${name}))`;

// The class vocabulary of the page: Tailwind's defaults plus the theme's colours and radius.
export default {
  content: [path.join(here, "index.html"), path.join(here, "src/**/*.tsx"), path.join(here, "ui/**/*.tsx")],
  theme: {
    extend: {
      colors: {
        border: themed("border"),
        input: themed("input"),
        ring: themed("ring"),
        background: themed("background"),
        foreground: themed("foreground"),
        primary: { DEFAULT: themed("primary"), foreground: themed("primary-foreground") },
      },
      borderRadius: { md: "calc(var(--radius) - 2px)" },
    },
  },
  plugins: [],
} satisfies Config;
