// Page start. The order of these imports is the order of the start: the key copy runs before any
// store module reads the storage, and the stores exist before the root component is mounted.
import './start/bringOverKeys'
import './stores'
import { createApp } from 'vue'
import App from './App.vue'
import { markPlatform } from './start/platform'
import './styles/base.css'

markPlatform(document.documentElement, navigator.platform)
createApp(App).mount('#app')
