// The key colour preview: which pixels the GIF export's colour key makes transparent.

// "#rrggbb" as [r, g, b].
export function hexToRgb(hex: string): [number, number, number] {
  const n = parseInt(hex.replace(/^#/, ''), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Whether a pixel is keyed out at `tolerance` percent: its distance to the key, as a fraction of
// the largest distance between two colours, is at most the tolerance. This is how the export's
// colour key filter judges similarity.
export function isKeyed(r: number, g: number, b: number, key: readonly [number, number, number], tolerance: number): boolean {
  const dr = r - key[0];
  const dg = g - key[1];
  const db = b - key[2];
  return Math.sqrt((dr * dr + dg * dg + db * db) / (3 * 255 * 255)) <= tolerance / 100;
}

// Paints a checkerboard over the keyed pixels of an RGBA frame and clears the others, in place.
// `cell` is the checker size in pixels of the frame.
export function paintKeyPreview(
  pixels: Uint8ClampedArray, width: number, key: readonly [number, number, number], tolerance: number, cell: number,
): number {
  let keyed = 0;
  for (let i = 0, p = 0; i < pixels.length; i += 4, p++) {
    if (isKeyed(pixels[i], pixels[i + 1], pixels[i + 2], key, tolerance)) {
      const x = p % width;
      const y = (p - x) / width;
      const light = (Math.floor(x / cell) + Math.floor(y / cell)) % 2 === 0;
      const v = light ? 204 : 153;
      pixels[i] = v;
      pixels[i + 1] = v;
      pixels[i + 2] = v;
      pixels[i + 3] = 255;
      keyed++;
    } else {
      pixels[i + 3] = 0;
    }
  }
  return keyed;
}
