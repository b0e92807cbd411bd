// Colours of icons: a CSS colour is applied as a style, a palette name of the kit is passed to the
// kit, and inlined SVG pictures are tied to the current colour.
// The kit's palette names that are not CSS colour names as well; the others ("red", "grey", ...)
// are CSS colours and therefore applied as styles.
const KIT_ONLY = new Set([
  'primary', 'secondary', 'accent', 'positive', 'negative', 'info', 'warning', 'dark', 'light',
  'deep-purple', 'light-blue', 'light-green', 'amber', 'deep-orange', 'blue-grey',
]);

const CSS_FUNCTION = /^(rgb|rgba|hsl|hsla)\(/i;
const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

export function isPicturePath(icon: string): boolean {
  return icon.endsWith('.svg') || icon.startsWith('/');
}

export interface IconColor {
  kitColor?: string;
  style: { color?: string };
}

export function iconColorStyle(color: string | undefined): IconColor {
  if (!color || color === 'currentColor') return { style: {} };
  if (HEX.test(color) || CSS_FUNCTION.test(color)) return { style: { color } };
  if (KIT_ONLY.has(color)) return { kitColor: color, style: {} };
  return { style: { color } };
}

// Drops class and id attributes (inlined pictures must not collide) and makes the picture draw in
// the current colour: its strokes when it has any, its fills when it has any, else the whole svg.
export function recolorSvg(text: string, size: string): string {
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  const svg = doc.querySelector('svg');
  if (!svg) return '';
  for (const el of [svg, ...svg.querySelectorAll('*')]) {
    el.removeAttribute('class');
    el.removeAttribute('id');
  }
  const painted = (attr: string) => [svg, ...svg.querySelectorAll('*')].filter((el) => el.hasAttribute(attr) && el.getAttribute(attr) !== 'none');
  const strokes = painted('stroke');
  const fills = painted('fill');
  if (strokes.length) for (const el of strokes) el.setAttribute('stroke', 'currentColor');
  if (fills.length && (strokes.length === 0 || !hasFillNone(svg))) for (const el of fills) el.setAttribute('fill', 'currentColor');
  if (!strokes.length && !fills.length) svg.setAttribute('fill', 'currentColor');
  svg.setAttribute('width', size);
  svg.setAttribute('height', size);
  return new XMLSerializer().serializeToString(svg);
}

function hasFillNone(svg: Element): boolean {
  return [svg, ...svg.querySelectorAll('*')].some((el) => el.getAttribute('fill') === 'none');
}
