// Outline icons on a 24-unit grid, one path per stroke group. A name not listed draws nothing.
export const ICON_PATHS: Record<string, string[]> = {
  sun: ['M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z', 'M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4'],
  moon: ['M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z'],
  monitor: ['M3 5h18v11H3z', 'M8 20h8M12 16v4'],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  x: ['M6 6l12 12M18 6L6 18'],
  alert: ['M12 3l9.5 17h-19z', 'M12 10v4.5M12 17.5v.01'],
  lock: ['M5 11h14v10H5z', 'M8 11V7a4 4 0 0 1 8 0v4'],
  unlock: ['M5 11h14v10H5z', 'M8 11V7a4 4 0 0 1 7.8-1.2'],
  sidebar: ['M3 4h18v16H3z', 'M9 4v16'],
  user: ['M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8z', 'M4 21a8 8 0 0 1 16 0'],
  'cloud-off': ['M3 3l18 18', 'M8.5 8.5A5 5 0 0 0 6 18h11M20.5 16.5A4 4 0 0 0 17 10a6 6 0 0 0-7-4.5'],
}
