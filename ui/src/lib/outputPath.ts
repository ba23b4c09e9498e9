// Output file name and folder rules of the save destination.

const lastSep = (path: string) => Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));

export function fileNameOf(path: string): string {
  return path.slice(lastSep(path) + 1);
}

// The folder part without its trailing separator, or '' when the path has none.
export function folderOf(path: string): string {
  const i = lastSep(path);
  return i < 0 ? '' : path.slice(0, i) || path.slice(0, 1);
}

// The extension after the last "." of the file name replaced by the format (or appended).
export function withExtension(path: string, format: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  const head = path.slice(0, path.length - name.length);
  return `${head}${dot < 0 ? name : name.slice(0, dot)}.${format}`;
}

export const FILE_NAME_ERROR = 'Enter a file name without path characters.';

export function isValidFileName(name: string): boolean {
  return name.trim() !== '' && !/[<>:/\\|?*"]/.test(name);
}

// The separator the folder already uses ('/' on Unix folders, '\' on Windows ones).
function separatorFor(folder: string): string {
  return folder.includes('/') || !folder.includes('\\') ? '/' : '\\';
}

export function joinPath(folder: string, name: string): string {
  if (!folder) return name;
  const trimmed = folder.replace(/[\\/]+$/, '');
  if (trimmed === '') return `${folder.slice(0, 1)}${name}`;
  return `${trimmed}${separatorFor(folder)}${name}`;
}
