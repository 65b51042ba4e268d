// The lock-screen wallpapers: a dark and a light picture each, 1920 × 1200, with the
// lighthouse tower at a known x so the frame can keep it in view.
const pictures = import.meta.glob<string>('../assets/walls/*.svg', { eager: true, query: '?url', import: 'default' })

export interface LockWall {
  id: string
  label: string
  towerX: number
}

export const lockWalls: readonly LockWall[] = [
  { id: 'night', label: 'Маяк', towerX: 1380 },
  { id: 'beams', label: 'Лучи', towerX: 360 },
  { id: 'waves', label: 'Волны', towerX: 560 },
  { id: 'dawn', label: 'Рассвет', towerX: 520 },
  { id: 'stars', label: 'Звёзды', towerX: 300 },
  { id: 'sunset', label: 'Закат', towerX: 1500 },
  { id: 'fog', label: 'Туман', towerX: 1260 },
  { id: 'storm', label: 'Шторм', towerX: 1400 },
  { id: 'cove', label: 'Бухта', towerX: 1830 },
  { id: 'shore', label: 'Берег', towerX: 1450 },
  { id: 'aurora', label: 'Сияние', towerX: 420 },
  { id: 'dusk', label: 'Сумерки', towerX: 1380 },
]

/** The wallpaper of an id; an unknown id gets the first. */
export function lockWall(id: string): LockWall {
  return lockWalls.find((w) => w.id === id) ?? lockWalls[0]
}

export function wallPicture(wall: LockWall, dark: boolean): string {
  return pictures[`../assets/walls/${wall.id}-${dark ? 'dark' : 'light'}.svg`]
}
