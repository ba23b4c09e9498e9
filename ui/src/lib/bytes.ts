// An image answer of a command (bytes over HTTP, {bytes: [...]} through WebKit, a JSON byte
// array or base64 text) as a blob URL.
export function imageUrl(value: unknown, type = 'image/jpeg'): string {
  let bytes: Uint8Array;
  if (value instanceof Uint8Array) bytes = value;
  else if (Array.isArray(value)) bytes = Uint8Array.from(value as number[]);
  else if (value && typeof value === 'object' && Array.isArray((value as { bytes?: unknown }).bytes)) {
    bytes = Uint8Array.from((value as { bytes: number[] }).bytes);
  } else if (typeof value === 'string') {
    const raw = atob(value.replace(/^data:[^,]*,/, ''));
    bytes = Uint8Array.from(raw, (c) => c.charCodeAt(0));
  } else throw 'the display snapshot is not an image';
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
}
